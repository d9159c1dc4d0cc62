// SPDX-License-Identifier: Apache-2.0
// The daemon's mount, unmount and eject requests: a state machine with no sockets and no
// system calls. Each input (a request, an acknowledgement, a client gone, the timer, the result
// of an action) returns the effects the daemon is to carry out, in order. A request's states:
// waiting here; running (an unmount or eject: its clients asked, then its actions, one such
// operation at a time, an outstanding UnmountDisk or EjectDisk waiting for actionDone()); a
// mount in flight (MountDisk outstanding until mountDone(), or handedOff() to its requester):
// mounts are not asked about, so they run beside the operation and each other, one a whole
// disk, and a request on a whole disk with a mount in flight waits for it; then done.
//
// An unmount or eject first asks every ready client (pre-notifications) and waits until all
// have answered, one refuses, or the timer fires (silence is no objection). An eject of a
// mounted disk unmounts first (an unmount phase, then an eject phase). Requests come here
// authorized (Permission.h); a mount of a volume named by its file system's UUID comes as the
// mount of the one disk chooseVolumeDisk() named.
//
// Users take turns: the next request to start is the oldest of the user whose last request
// started longest ago, so one user's many requests (each may wait out the clients'
// acknowledgements) cannot hold another's back. A user other than root has at most
// kRequestsPerUser requests in flight beside the one running: waiting here, and those the
// daemon holds outside the queue (OperationWorld::heldElsewhere: waiting for polkit's answer,
// or handed back to the requester's own process); more are answered EBUSY at once. That one
// bound covers a request's whole life (full()).
//
// Statuses are the Mac's error numbers, as they go on the wire: the daemon translates an
// action's result before actionDone(), and a client's refusal passes on as the client gave it.
#pragma once
#include "Messages.h"

#include <System/errno.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

namespace diskarb {

using ClientId = uint64_t;

// MountVolume: mount the disk that carries the file system with the request's volumeUuid
// (chooseVolumeDisk); it reaches the queue as the Mount of that disk.
enum class RequestKind { Mount, Unmount, Eject, MountVolume };

// The status of a mount by UUID that several disks answer to: the Mac's EEXIST. Linux's own
// word for it, ENOTUNIQ ("name not unique"), has no Mac counterpart and becomes EEXIST by the
// rule of <System/errno.h>.
inline constexpr int kVolumeUuidAmbiguous = macos::MAC_EEXIST;

struct Request {
    RequestKind kind = RequestKind::Mount;
    std::string disk; // for MountVolume the disk preferred when several qualify ("" for none)
    uint32_t flags = 0;
    ClientId requester = 0;
    pid_t pid = 0;
    uid_t uid = 0;
    std::string volumeUuid; // MountVolume only
    // A user's mount the desktop's disk service makes for the requester's own process and so
    // decides itself (asking the user where its rules say so): the daemon only refused at once
    // what polkit refuses outright, and makes no such mount by itself.
    bool serviceDecides = false;
};

// What the machine needs to know of the disks and clients when a request starts; the daemon
// answers from its disk table and its client list, the tests from a table of their own.
class OperationWorld {
  public:
    struct Disk {
        std::string id;
        std::string wholeDisk; // its own id for a whole disk
        bool whole = true;
        bool mounted = false;
        bool ejecting = false;  // ejected by us, not yet gone
        std::string volumeUuid; // of its file system; "" when it has none or none was read
    };
    virtual ~OperationWorld() = default;
    virtual std::vector<Disk> disks() const = 0;
    virtual std::vector<ClientId> readyClients() const = 0;
    // Whether the request's disk is there for its requester at all: another user's loop image
    // is not (whatever polkit would allow, a user's request by UUID never reaches it).
    virtual bool offered(const Request& request) const = 0;
    // The user's requests the daemon holds outside the queue: being authorized, or handed back
    // to the requester's own process to carry out.
    virtual size_t heldElsewhere(uid_t) const { return 0; }
};

// The one disk a MountVolume request names for its requester, or the status refusing it. Only
// the disks offered to the requester count: none is ENOENT, and several, unless one of them
// is the request's disk (the one the requester knew the volume on), kVolumeUuidAmbiguous.
std::variant<std::string, int> chooseVolumeDisk(const OperationWorld& world,
                                                const Request& request);

namespace effect {
// Sends a notification to every ready client.
struct Broadcast {
    std::variant<UnmountPreNotify, UnmountPostNotify, EjectPreNotify, EjectPostNotify, CallFailed>
        message;
};
// Sends every ready client the disk's appeared notification, as the table has it now.
struct AnnounceDisk {
    std::string disk;
};
// Answers the requester with the request's status; refusedBy is the client whose refusal the
// status is (0 when none refused), whom the daemon names to the requester first.
struct Reply {
    ClientId requester;
    int status;
    ClientId refusedBy = 0;
};
// Starts (or restarts) the acknowledgement timer; on expiry call timedOut().
struct StartTimer {};
struct StopTimer {};
// The actions; each is answered by actionDone(status).
struct MountDisk {
    std::string disk;
    uid_t uid = 0;               // the requester's user, whom the mount is for
    ClientId requester = 0;      // whose process may be asked to make it
    bool serviceDecides = false; // Request::serviceDecides
};
struct UnmountDisk {
    std::string disk;
};
struct EjectDisk {
    std::string wholeDisk;
};
// The eject of wholeDisk succeeded: its disks leave the table as the kernel drops them.
struct DisksEjected {
    std::string wholeDisk;
};
} // namespace effect

using Effect = std::variant<effect::Broadcast, effect::AnnounceDisk, effect::Reply,
                            effect::StartTimer, effect::StopTimer, effect::MountDisk,
                            effect::UnmountDisk, effect::EjectDisk, effect::DisksEjected>;
using Effects = std::vector<Effect>;

class OperationQueue {
  public:
    enum class Phase { UnmountPre, EjectPre };
    static constexpr size_t kRequestsPerUser = 16;

    explicit OperationQueue(const OperationWorld& world) : world_(world) {}

    Effects request(Request request);
    Effects acknowledged(ClientId client, const std::string& disk, Phase phase, int answer);
    Effects clientGone(ClientId client);
    Effects timedOut();
    // The result of the running operation's outstanding unmount or eject.
    Effects actionDone(int status);
    // The result of the mount of disk in flight.
    Effects mountDone(const std::string& disk, int status);
    // The mount of disk in flight is carried on by someone else (the requester's own process,
    // through the desktop's disk service): it ends here without an answer or announcement,
    // which the daemon gives when that is done.
    Effects handedOff(const std::string& disk);

    // Whether an unmount or eject is running.
    bool busy() const { return operation_.has_value(); }
    size_t mountsInFlight() const { return mounting_.size(); }
    // Whether the user has as many requests in flight as it may (root never has).
    bool full(uid_t uid) const;
    size_t queued() const { return queue_.size(); }

  private:
    enum class Step { Asking, Unmounting, Ejecting };
    struct Operation {
        Request request;
        Phase phase = Phase::UnmountPre;
        Step step = Step::Asking;
        std::vector<std::string> unmountTargets;
        size_t nextUnmount = 0; // the target whose unmount is outstanding, while Unmounting
        std::string ejectTarget;
        std::set<std::pair<ClientId, std::string>> awaiting;
        int refusal = 0;
        ClientId refusedBy = 0; // the client whose refusal is refusal
        int status = 0;
    };

    void startNext(Effects& out);
    // The waiting request whose turn it is among those not held back by a mount in flight on
    // their whole disk, taken off the queue; nothing when none may start.
    std::optional<Request> takeNext();
    bool heldByMount(const Request& request) const;
    void beginPhase(Phase phase, Effects& out);
    void settle(Effects& out);
    void proceed(Effects& out);
    void unmountNext(Effects& out);
    void fail(int status, Effects& out);
    void finish(int status, Effects& out);

    const OperationWorld& world_;
    std::deque<Request> queue_;
    std::optional<Operation> operation_;
    // Mounts in flight, by disk: their request, and the whole disk they are on.
    struct Mounting {
        Request request;
        std::string wholeDisk;
    };
    std::map<std::string, Mounting> mounting_;
    std::map<uid_t, uint64_t> lastStart_; // each user's latest start, by number
    uint64_t starts_ = 0;
};

} // namespace diskarb
