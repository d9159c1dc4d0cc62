// SPDX-License-Identifier: Apache-2.0
// The desktop's disk service (UDisks2) as the daemon uses it: whether it runs, how a disk
// leaves (its drive powered off, its media ejected, its loop device deleted), and the calls
// the daemon makes as root (a root requester's mount, every unmount and eject, after the
// clients' veto round), sent without waiting on the daemon's bus: nothing here waits for the
// service, so a slow or stuck service holds up no other client. A call's result comes back
// through done with an errno value (EAGAIN: the service cannot do it; the daemon falls back).
#pragma once
#include "Permission.h"

#include <Linux/BlockDevices.h>
#include <Linux/Bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskarb {

// How the whole disk a device is on leaves when ejected through the service, as the file
// manager's "safely remove" has it: a loop device is deleted; a drive on USB is powered off;
// else its media is ejected.
EjectKind ejectKindOf(const linuxsys::BlockDevice& device);

class DesktopDisks {
  public:
    using Done = std::function<void(int error)>;
    // bus gives the daemon's system bus connection (nullptr when there is none).
    explicit DesktopDisks(std::function<sd_bus*()> bus) : bus_(std::move(bus)) {}

    // Whether the service is on the bus now.
    bool available();

    // Each sends its call and returns true, or returns false when it could not be sent. An
    // eject of a drive first asks the service which drive the disk is on (EAGAIN when it
    // knows none); a drive that cannot be powered off has its media ejected instead.
    bool mount(const std::string& id, Done done);
    bool unmount(const std::string& id, Done done);
    bool eject(const std::string& wholeDisk, EjectKind kind, Done done);

    // Runs the done of every call answered since, outside the bus's processing (so that what
    // it does may use the bus again): the daemon calls it after each round of the bus's work.
    // True when what ran sent another call (the bus is then to be processed again).
    bool deliver();

  private:
    // done gets the errno value and, for a property read of an object path, the path.
    using Step = std::function<void(int error, const std::string& path)>;
    struct Pending {
        DesktopDisks* owner;
        uint64_t key;
        Step done;
        bool readsPath = false;
        linuxsys::BusSlot slot;
        int result = 0;
        std::string path;
    };
    bool call(const std::string& object, const char* interface, const char* method, Done done);
    // Reads the object path of the drive the block device id is on.
    bool readDrive(const std::string& id, Step done);
    bool send(sd_bus_message* message, bool readsPath, Step done);
    static int onReply(sd_bus_message* reply, void* data, sd_bus_error* error);

    std::function<sd_bus*()> bus_;
    std::map<uint64_t, std::unique_ptr<Pending>> pending_;
    std::vector<uint64_t> answered_;
    uint64_t nextKey_ = 1;
};

} // namespace diskarb
