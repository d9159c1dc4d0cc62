// SPDX-License-Identifier: Apache-2.0
// The daemon's calls to the desktop's disk service, answered on its event loop.
#include "DesktopDisks.h"

#include <Linux/UDisks.h>

#include <cerrno>
#include <cstring>

namespace diskarb {
namespace {

namespace udisks = linuxsys::udisks;

// Unmounting and ejecting may take as long as a slow stick takes to write back its cache.
constexpr uint64_t kCallTimeoutUsec = 2ull * 60 * 1000 * 1000;
// Which drive a disk is on is the service's own record, answered at once when it is well.
constexpr uint64_t kPropertyTimeoutUsec = 10ull * 1000 * 1000;

} // namespace

// The loop test comes first, so a loop device is always deleted through the service and is never
// powered off, whatever the USB test would say.
EjectKind ejectKindOf(const linuxsys::BlockDevice& device) {
    if (device.isLoop()) return EjectKind::detachLoop;
    return device.onUsb() ? EjectKind::powerOff : EjectKind::ejectMedia;
}

bool DesktopDisks::available() {
    return udisks::running(bus_());
}

// Takes ownership of raw: message drops it on return, and sd_bus_call_async keeps its own
// reference. The key is taken from nextKey_ before sending, so a failed send still uses up a key,
// and its done never runs.
bool DesktopDisks::send(sd_bus_message* raw, bool readsPath, Step done) {
    linuxsys::BusMessage message(raw);
    auto pending =
        std::make_unique<Pending>(Pending{this, nextKey_++, std::move(done), readsPath, {}, 0, {}});
    sd_bus_slot* slot = nullptr;
    // Property reads get 10 s and method calls 2 min. A reply or a timeout both reach onReply with
    // pending as its data.
    if (sd_bus_call_async(bus_(), &slot, raw, onReply, pending.get(),
                          readsPath ? kPropertyTimeoutUsec : kCallTimeoutUsec) < 0)
        return false;
    pending->slot.reset(slot);
    uint64_t key = pending->key;
    // The Pending stays at the same address when its unique_ptr moves into the map, so the pointer
    // given to sd-bus as data stays valid until deliver erases the entry.
    pending_.emplace(key, std::move(pending));
    return true;
}

bool DesktopDisks::call(const std::string& object, const char* interface, const char* method,
                        Done done) {
    sd_bus* bus = bus_();
    // An empty object path is refused before any message is built.
    if (!bus || object.empty()) return false;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, udisks::kService, object.c_str(), interface,
                                       method) < 0)
        return false;
    // UDisks methods take an options dictionary last; appending a{sv} with a count of 0 sends it
    // empty. If the append fails, the message is handed to a BusMessage only so that it is freed.
    if (sd_bus_message_append(raw, "a{sv}", 0) < 0) {
        linuxsys::BusMessage drop(raw);
        return false;
    }
    return send(raw, false,
                [done = std::move(done)](int error, const std::string&) { done(error); });
}

bool DesktopDisks::readDrive(const std::string& id, Step done) {
    sd_bus* bus = bus_();
    if (!bus) return false;
    sd_bus_message* raw = nullptr;
    // This calls Properties.Get on the block object for the Block interface's Drive property.
    // onReply reads the reply as a variant holding an object path.
    if (sd_bus_message_new_method_call(bus, &raw, udisks::kService, udisks::blockObject(id).c_str(),
                                       "org.freedesktop.DBus.Properties", "Get") < 0)
        return false;
    if (sd_bus_message_append(raw, "ss", udisks::kBlockInterface, "Drive") < 0) {
        linuxsys::BusMessage drop(raw);
        return false;
    }
    return send(raw, true, std::move(done));
}

// This runs inside the bus's processing, so it only records the outcome and queues the key; done
// runs later from deliver. A D-Bus error becomes an errno through errnoOf, and a reply without a
// readable path becomes EIO.
int DesktopDisks::onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(data);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        linuxsys::BusError error;
        sd_bus_error_copy(error.get(), sd_bus_message_get_error(reply));
        pending->result = udisks::errnoOf(error);
    } else if (pending->readsPath) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "v", "o", &path) < 0 || !path)
            pending->result = EIO;
        else
            pending->path = path;
    }
    pending->owner->answered_.push_back(pending->key);
    return 1;
}

// Keys run in answer order. Each entry leaves pending_ before its done runs, so a done that sends
// again only adds entries. A key with no entry is skipped. Because every send advances nextKey_,
// comparing nextKey_ with its value on entry tells whether any done sent a call.
bool DesktopDisks::deliver() {
    uint64_t firstUnsent = nextKey_;
    while (!answered_.empty()) {
        uint64_t key = answered_.front();
        answered_.erase(answered_.begin());
        auto found = pending_.find(key);
        if (found == pending_.end()) continue;
        std::unique_ptr<Pending> pending = std::move(found->second);
        pending_.erase(found);
        pending->done(pending->result, pending->path);
    }
    return nextKey_ != firstUnsent;
}

bool DesktopDisks::mount(const std::string& id, Done done) {
    return call(udisks::blockObject(id), udisks::kFilesystemInterface, "Mount", std::move(done));
}

bool DesktopDisks::unmount(const std::string& id, Done done) {
    return call(udisks::blockObject(id), udisks::kFilesystemInterface, "Unmount", std::move(done));
}

bool DesktopDisks::eject(const std::string& wholeDisk, EjectKind kind, Done done) {
    // A loop device is removed by Loop.Delete on the whole disk's own object; no drive lookup is
    // needed.
    if (kind == EjectKind::detachLoop)
        return call(udisks::blockObject(wholeDisk), udisks::kLoopInterface, "Delete",
                    std::move(done));
    return readDrive(wholeDisk,
                     [this, kind, done = std::move(done)](int error, const std::string& drive) {
                         // A disk the service puts on no drive is not the service's to eject: ours,
                         // then. A service that did not answer in time is not taken for absent.
                         if (error != 0 && error != EAGAIN) return done(error);
                         // A drive path of "/" is treated as no drive, the same as an empty one.
                         // EAGAIN then lets the caller fall back to ejecting the disk itself.
                         if (error != 0 || drive.empty() || drive == "/") return done(EAGAIN);
                         auto ejected = [this, drive, kind, done](int result) {
                             // For example, a USB reader that refuses PowerOff with EOPNOTSUPP
                             // gets Drive.Eject with the same done. If that call cannot be sent,
                             // the answer becomes EAGAIN.
                             if (kind == EjectKind::powerOff && result == EOPNOTSUPP) {
                                 if (!call(drive, udisks::kDriveInterface, "Eject", done))
                                     done(EAGAIN);
                                 return;
                             }
                             done(result);
                         };
                         if (!call(drive, udisks::kDriveInterface,
                                   kind == EjectKind::powerOff ? "PowerOff" : "Eject", ejected))
                             done(EAGAIN);
                     });
}

} // namespace diskarb
