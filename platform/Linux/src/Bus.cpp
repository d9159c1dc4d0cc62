// SPDX-License-Identifier: Apache-2.0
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

namespace {

// The unsigned 32-bit answer of one of the bus driver's GetConnectionUnix* methods.
std::optional<uint32_t> askDriver(sd_bus* bus, const char* method, const char* name) {
    if (!bus || !name) return std::nullopt;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", method, error.get(), &reply, "s", name) < 0)
        return std::nullopt;
    BusMessage owned(reply);
    uint32_t value = 0;
    if (sd_bus_message_read(reply, "u", &value) < 0) return std::nullopt;
    return value;
}

} // namespace

std::optional<uid_t> connectionUser(sd_bus* bus, const char* name) {
    auto user = askDriver(bus, "GetConnectionUnixUser", name);
    if (!user) return std::nullopt;
    return static_cast<uid_t>(*user);
}

std::optional<pid_t> connectionProcess(sd_bus* bus, const char* name) {
    auto pid = askDriver(bus, "GetConnectionUnixProcessID", name);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

bool nameHasOwner(sd_bus* bus, const char* name) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (!bus || sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", error.get(), &reply, "s",
                                   name) < 0)
        return false;
    BusMessage owned(reply);
    int has = 0;
    return sd_bus_message_read(reply, "b", &has) >= 0 && has;
}

} // namespace linuxsys
