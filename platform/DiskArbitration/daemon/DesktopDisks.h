// The desktop's disk service (UDisks2) as the daemon uses it: whether it runs, how a disk
// leaves (its drive powered off, its media ejected, its loop device deleted), and the calls
// the daemon makes as root (a root requester's mount, every unmount and eject, after the
// clients' veto round), sent without waiting on the daemon's bus. A call's result comes back
// through done with an errno value (EAGAIN: the service cannot do it; the daemon falls back).
#pragma once
#include "Permission.h"

#include <Linux/Bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskarb {

class DesktopDisks {
  public:
    using Done = std::function<void(int error)>;
    // bus gives the daemon's system bus connection (nullptr when there is none).
    explicit DesktopDisks(std::function<sd_bus*()> bus) : bus_(std::move(bus)) {}

    // Whether the service is on the bus now.
    bool available();

    // How the whole disk leaves when ejected: a loop device is deleted; a drive the service
    // can power off that sits on USB is powered off as "safely remove" does; else its media
    // is ejected. Without the service: loop devices detached, the rest ejected.
    EjectKind ejectKindOf(const std::string& wholeDisk, bool isLoop);

    // Each sends its call and returns true, or returns false when it could not be sent.
    bool mount(const std::string& id, Done done);
    bool unmount(const std::string& id, Done done);
    bool eject(const std::string& wholeDisk, EjectKind kind, Done done);

    // Runs the done of every call answered since, outside the bus's processing (so that what
    // it does may use the bus again): the daemon calls it after each round of the bus's work.
    void deliver();

  private:
    struct Pending {
        DesktopDisks* owner;
        uint64_t key;
        Done done;
        linuxsys::BusSlot slot;
        int result = 0;
    };
    bool call(const std::string& object, const char* interface, const char* method, Done done);
    static int onReply(sd_bus_message* reply, void* data, sd_bus_error* error);
    // The object of the drive the block device is on; "" for none.
    std::string driveOf(const std::string& id);

    std::function<sd_bus*()> bus_;
    std::map<uint64_t, std::unique_ptr<Pending>> pending_;
    std::vector<uint64_t> answered_;
    uint64_t nextKey_ = 1;
};

} // namespace diskarb
