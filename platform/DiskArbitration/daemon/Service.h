// SPDX-License-Identifier: Apache-2.0
// The daemon's glue, one object on one event loop: the socket and its clients, the device
// events (udev's or the kernel's, chosen at start), the mount-table watch, the system bus and
// the signals (ServiceSetUp.cpp); each request's way from its message through polkit's answer
// to the operation queue (ServiceRequests.cpp); and the queue's effects carried out against the
// disk table, the clients and the machine, through the desktop's disk service where it runs,
// else by the daemon itself beside the loop (ServiceActions.cpp).
#pragma once
#include "Clients.h"
#include "Daemon.h"
#include "DesktopDisks.h"
#include "DeviceFacts.h"
#include "DiskTable.h"
#include "Messages.h"
#include "OperationQueue.h"
#include "Permission.h"

#include <Linux/BackgroundWork.h>
#include <Linux/BusOnLoop.h>
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/Polkit.h>
#include <Linux/UdevDevices.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace diskarb {

inline constexpr int kDaemonFailed = 1; // exit status

// Who a mount point in a media directory was made for: <root>/<user>/<name> under the desktop's
// roots (/media, /run/media) or the daemon's own.
std::optional<uid_t> mediaOwner(const std::string& mountpoint, const std::string& mediaRoot);

class Service : public OperationWorld {
  public:
    explicit Service(const DaemonOptions& options);
    ~Service() override;

    bool setUp();
    int run();

    std::vector<Disk> disks() const override { return disks_.facts(); }
    std::vector<ClientId> readyClients() const override { return clients_->ready(); }
    size_t heldElsewhere(uid_t uid) const override;
    bool offered(const Request& request) const override;

  private:
    // A request waiting for polkit's answers, one action after the other.
    struct Check {
        Request request;
        std::vector<std::string> actions;
        size_t next = 0;
        linuxsys::PolkitPendingCheck pending;
    };
    // A granted mount the requester is having the desktop's disk service make.
    struct DesktopMount {
        std::string disk;
        uid_t uid = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    void onMessage(ClientId id, Received message);
    // Asks polkit about the request (for a mount by UUID, about the disk it names), then
    // queues it; refused with EPERM, busy with EBUSY when the user has too many checks waiting.
    void authorize(Request request);
    void askNext(uint64_t key);
    void decided(uint64_t key, linuxsys::PolkitResult result);
    void afterBus();
    void clientGone(ClientId id);
    PermissionFacts permissionFacts(const Request& request, const DiskTable::Disk& disk);
    std::optional<uid_t> mountedBy(const DiskTable::Disk& disk) const;
    bool desktopDisks();
    void mountDisk(const effect::MountDisk& mount);
    // Mounts it for the user in the daemon's media directory (DiskOperations), beside the loop.
    void mountByItself(DiskTable::Disk& disk, uid_t uid);
    // Runs an action's blocking work (an errno value) beside the loop; then after with its
    // result on the loop, else the action is done with it.
    void inBackground(const char* what, const std::string& disk, std::function<int()> work,
                      std::function<void(int)> after = {});
    // The requester's mount through the desktop's disk service ended (status: its word, or
    // why it is taken as failed): the mount table decides; the requester is answered and the
    // clients told, as the operation queue would.
    void desktopMountDone(ClientId requester, int status);
    void expireDesktopMounts();
    void unmountDisk(const std::string& id);
    void ejectDisk(const std::string& wholeDisk);
    // Finishes an action: logged (the daemon acts as root), its result as the Mac's error
    // number to the queue.
    void actionDone(const char* what, const std::string& disk, int linuxStatus);
    void onUevents();
    void readMountTable();
    void sendDiskList(ClientId id);
    // Root hears of every client; another user only of its own (pids and uids are no one
    // else's business). Every user hears of every disk, as clients do.
    void sendStatus(ClientId id, uid_t requester);
    void apply(Effects effects);
    void carryOut(const Effect& effect);

    const DaemonOptions& options_;
    linuxsys::EventLoop loop_;
    std::unique_ptr<Clients> clients_;
    const bool fromUdev_; // chosen once at start
    DiskTable disks_;
    OperationQueue queue_{*this};
    linuxsys::Timer timer_;
    linuxsys::Timer mountTableRetry_;
    linuxsys::Timer desktopMountTimer_;
    linuxsys::BusOnLoop bus_;
    DesktopDisks desktop_;
    linuxsys::BackgroundWork background_{loop_};
    std::map<uint64_t, Check> checks_;
    uint64_t nextCheck_ = 1;
    std::vector<std::pair<uint64_t, linuxsys::PolkitResult>> decisions_; // answers in, to finish
    std::map<ClientId, DesktopMount> desktopMounts_;
    // Who had each disk mounted through this daemon, and where (a later mount by someone else
    // is told by its other mount point); whether the daemon made the mount itself.
    struct MountRecord {
        std::string mountpoint;
        uid_t uid = 0;
        bool madeHere = false;
    };
    std::map<std::string, MountRecord> mountedBy_;
    std::unique_ptr<linuxsys::SignalWatch> signals_;
    linuxsys::UniqueFd uevents_, mountinfo_;
    std::unique_ptr<linuxsys::UdevMonitor> udev_;
    bool listening_ = false;
    // Effects not yet carried out: effects of inputs that arrive while others are being
    // carried out (a client dropped during a broadcast) wait their turn here.
    std::deque<Effect> pending_;
    bool applying_ = false;
};

} // namespace diskarb
