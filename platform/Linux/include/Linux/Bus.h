// SPDX-License-Identifier: Apache-2.0
// Bus: D-Bus connections through libsystemd's sd-bus, owned the way UniqueFd owns a
// descriptor. Every framework that talks to the system or session bus (power, authorization)
// opens its connections here, so they all honour DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS and close the same way.
#pragma once
#include <memory>
#include <optional>
#include <sys/types.h>
#include <systemd/sd-bus.h>

namespace linuxsys {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct BusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusConnection = std::unique_ptr<sd_bus, BusUnref>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;
using BusSlot = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

// An sd_bus_error freed when it goes out of scope.
class BusError {
  public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    bool isSet() const { return sd_bus_error_is_set(&error_); }
    bool has(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    const char* name() const { return error_.name ? error_.name : ""; }
    const char* message() const { return error_.message ? error_.message : ""; }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// A connection of the caller's own (not sd-bus's per-thread default, which a library must not
// take from the application): 0, or a negative errno with out left empty.
int openSystemBus(BusConnection& out);
int openSessionBus(BusConnection& out);

// Who is behind a name on the bus (a unique or well-known name), as the bus driver reports
// it (GetConnectionUnixUser, GetConnectionUnixProcessID): nothing when the name has no owner
// or the driver cannot be asked. One round trip each.
std::optional<uid_t> connectionUser(sd_bus* bus, const char* name);
// Whether the name has an owner on the bus now (false when the driver cannot be asked).
bool nameHasOwner(sd_bus* bus, const char* name);
std::optional<pid_t> connectionProcess(sd_bus* bus, const char* name);

} // namespace linuxsys
