// The daemon's calls to the desktop's disk service, answered on its event loop.
#include "DesktopDisks.h"

#include <Linux/UDisks.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace diskarb {
namespace {

namespace udisks = linuxsys::udisks;

// Unmounting and ejecting may take as long as a slow stick takes to write back its cache.
constexpr uint64_t kCallTimeoutUsec = 2ull * 60 * 1000 * 1000;

bool boolProperty(sd_bus* bus, const std::string& object, const char* name) {
    linuxsys::BusError error;
    int value = 0;
    return sd_bus_get_property_trivial(bus, udisks::kService, object.c_str(),
                                       udisks::kDriveInterface, name, error.get(), 'b',
                                       &value) >= 0 &&
           value;
}

} // namespace

bool DesktopDisks::available() {
    return udisks::running(bus_());
}

std::string DesktopDisks::driveOf(const std::string& id) {
    sd_bus* bus = bus_();
    if (!bus) return {};
    linuxsys::BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, udisks::kService, udisks::blockObject(id).c_str(),
                            udisks::kBlockInterface, "Drive", error.get(), &raw, "o") < 0)
        return {};
    linuxsys::BusMessage reply(raw);
    const char* drive = nullptr;
    if (sd_bus_message_read(raw, "o", &drive) < 0 || !drive || std::strcmp(drive, "/") == 0)
        return {};
    return drive;
}

EjectKind DesktopDisks::ejectKindOf(const std::string& wholeDisk, bool isLoop) {
    if (isLoop) return EjectKind::detachLoop;
    std::string drive = available() ? driveOf(wholeDisk) : std::string();
    if (drive.empty()) return EjectKind::ejectMedia;
    sd_bus* bus = bus_();
    char* connection = nullptr;
    linuxsys::BusError error;
    bool usb =
        sd_bus_get_property_string(bus, udisks::kService, drive.c_str(), udisks::kDriveInterface,
                                   "ConnectionBus", error.get(), &connection) >= 0 &&
        connection && std::strcmp(connection, "usb") == 0;
    std::free(connection);
    return usb && boolProperty(bus, drive, "CanPowerOff") ? EjectKind::powerOff
                                                          : EjectKind::ejectMedia;
}

bool DesktopDisks::call(const std::string& object, const char* interface, const char* method,
                        Done done) {
    sd_bus* bus = bus_();
    if (!bus || object.empty()) return false;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, udisks::kService, object.c_str(), interface,
                                       method) < 0)
        return false;
    linuxsys::BusMessage message(raw);
    if (sd_bus_message_append(raw, "a{sv}", 0) < 0) return false;
    auto pending = std::make_unique<Pending>(Pending{this, nextKey_++, std::move(done), {}});
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, raw, onReply, pending.get(), kCallTimeoutUsec) < 0)
        return false;
    pending->slot.reset(slot);
    uint64_t key = pending->key;
    pending_.emplace(key, std::move(pending));
    return true;
}

int DesktopDisks::onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(data);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        linuxsys::BusError error;
        sd_bus_error_copy(error.get(), sd_bus_message_get_error(reply));
        pending->result = udisks::errnoOf(error);
    }
    pending->owner->answered_.push_back(pending->key);
    return 1;
}

void DesktopDisks::deliver() {
    while (!answered_.empty()) {
        uint64_t key = answered_.front();
        answered_.erase(answered_.begin());
        auto found = pending_.find(key);
        if (found == pending_.end()) continue;
        std::unique_ptr<Pending> pending = std::move(found->second);
        pending_.erase(found);
        pending->done(pending->result);
    }
}

bool DesktopDisks::mount(const std::string& id, Done done) {
    return call(udisks::blockObject(id), udisks::kFilesystemInterface, "Mount", std::move(done));
}

bool DesktopDisks::unmount(const std::string& id, Done done) {
    return call(udisks::blockObject(id), udisks::kFilesystemInterface, "Unmount", std::move(done));
}

bool DesktopDisks::eject(const std::string& wholeDisk, EjectKind kind, Done done) {
    if (kind == EjectKind::detachLoop)
        return call(udisks::blockObject(wholeDisk), udisks::kLoopInterface, "Delete",
                    std::move(done));
    std::string drive = driveOf(wholeDisk);
    return call(drive, udisks::kDriveInterface, kind == EjectKind::powerOff ? "PowerOff" : "Eject",
                std::move(done));
}

} // namespace diskarb
