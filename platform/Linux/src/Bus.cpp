// Bus: opening private sd-bus connections to the system and session buses.
#include <Linux/Bus.h>

namespace linuxsys {

namespace {

// Takes the bus that open() made. open runs first: the bus pointer is read only after it
// (passing the pointer itself as a second argument would read it in unspecified order, maybe
// before it was set).
int adopt(int (*open)(sd_bus**), BusConnection& out) {
    sd_bus* bus = nullptr;
    int status = open(&bus);
    if (status < 0) return status;
    out.reset(bus);
    return 0;
}

} // namespace

int openSystemBus(BusConnection& out) {
    return adopt(sd_bus_open_system, out);
}

int openSessionBus(BusConnection& out) {
    return adopt(sd_bus_open_user, out);
}

} // namespace linuxsys
