// Bus: opening private sd-bus connections to the system and session buses.
#include <Linux/Bus.h>

namespace linuxsys {

namespace {

int adopt(int status, sd_bus* bus, BusConnection& out) {
    if (status < 0) return status;
    out.reset(bus);
    return 0;
}

} // namespace

int openSystemBus(BusConnection& out) {
    sd_bus* bus = nullptr;
    return adopt(sd_bus_open_system(&bus), bus, out);
}

int openSessionBus(BusConnection& out) {
    sd_bus* bus = nullptr;
    return adopt(sd_bus_open_user(&bus), bus, out);
}

} // namespace linuxsys
