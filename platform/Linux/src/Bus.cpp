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

// The open runs in a statement of its own: as an argument beside `bus` it could run after
// `bus` was read (argument order is unspecified), and the new connection would be lost.
int openSystemBus(BusConnection& out) {
    sd_bus* bus = nullptr;
    int status = sd_bus_open_system(&bus);
    return adopt(status, bus, out);
}

int openSessionBus(BusConnection& out) {
    sd_bus* bus = nullptr;
    int status = sd_bus_open_user(&bus);
    return adopt(status, bus, out);
}

} // namespace linuxsys
