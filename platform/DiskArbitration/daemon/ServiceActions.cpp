// SPDX-License-Identifier: Apache-2.0
// The operation queue's effects carried out: notifications and answers to the clients, and
// the mounts, unmounts and ejects themselves, through the desktop's disk service where it runs
// (a user's mount handed back to the requester's own process), else by the daemon itself on a
// thread beside the loop; every action the daemon takes as root is logged.
#include "Service.h"

#include "DiskOperations.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/UDisks.h>
#include <System/errno.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace diskarb {
namespace {

// How long a requester may take to have the desktop's disk service mount a disk it was
// granted (the service may ask for the user's password), and how often the daemon looks for
// requesters that took longer. Such mounts wait outside the operation queue, counted in the
// user's bound of requests in flight (OperationQueue::full), so a requester that never answers
// holds up nobody else.
constexpr std::chrono::minutes kDesktopMountWait{5};
constexpr std::chrono::seconds kDesktopMountSweep{10};

} // namespace

void Service::actionDone(const char* what, const std::string& disk, int linuxStatus) {
    disks_.setActedOn(disk, std::strcmp(what, "eject") == 0, false);
    const char* outcome = linuxStatus == 0 ? "done" : std::strerror(linuxStatus);
    std::printf("diskarbitrationd: %s of %s: %s\n", what, disk.c_str(), outcome);
    std::fflush(stdout);
    int status = macos::errnoFromLinux(linuxStatus);
    apply(std::strcmp(what, "mount") == 0 ? queue_.mountDone(disk, status)
                                          : queue_.actionDone(status));
}

void Service::apply(Effects effects) {
    pending_.insert(pending_.end(), std::make_move_iterator(effects.begin()),
                    std::make_move_iterator(effects.end()));
    if (applying_) return;
    applying_ = true;
    while (!pending_.empty()) {
        Effect next = std::move(pending_.front());
        pending_.pop_front();
        carryOut(next);
    }
    applying_ = false;
}

void Service::carryOut(const Effect& effect) {
    using namespace diskarb::effect;
    if (auto* b = std::get_if<Broadcast>(&effect)) {
        std::visit([this](const auto& message) { clients_->broadcast(encode(message)); },
                   b->message);
    } else if (auto* a = std::get_if<AnnounceDisk>(&effect)) {
        if (DiskTable::Disk* disk = disks_.find(a->disk))
            clients_->broadcast(encode(disks_.appeared(*disk)));
    } else if (auto* r = std::get_if<Reply>(&effect)) {
        if (auto refusal = r->refusedBy ? clients_->refusal(r->refusedBy, r->status) : std::nullopt)
            clients_->send(r->requester, encode(*refusal));
        clients_->send(r->requester, encode(RequestResult{r->status}));
    } else if (std::holds_alternative<StartTimer>(effect)) {
        timer_.start(std::chrono::milliseconds(options_.acknowledgementTimeoutMs));
    } else if (std::holds_alternative<StopTimer>(effect)) {
        timer_.cancel();
    } else if (auto* m = std::get_if<MountDisk>(&effect)) {
        mountDisk(*m);
    } else if (auto* u = std::get_if<UnmountDisk>(&effect)) {
        unmountDisk(u->disk);
    } else if (auto* e = std::get_if<EjectDisk>(&effect)) {
        ejectDisk(e->wholeDisk);
    } else if (auto* d = std::get_if<DisksEjected>(&effect)) {
        disks_.markEjected(d->wholeDisk);
    }
}

void Service::mountDisk(const effect::MountDisk& mount) {
    const std::string& id = mount.disk;
    uid_t uid = mount.uid;
    // The desktop (its automounter, a file manager) may have mounted it meanwhile: then that
    // mount is the answer, and no second one is made.
    DiskTable::Disk* disk = disks_.find(id);
    if (!disk) return actionDone("mount", id, ENOENT);
    if (std::string now = disks_.mountpointNow(id); !now.empty()) {
        disk->mountpoint = now;
        return actionDone("mount", id, 0);
    }
    disks_.setActedOn(id, false, true); // the mount table's news of it is the request's to tell
    if (mount.serviceDecides) {
        // The service's decision, not ours: with the service gone since, the daemon may not
        // make it in its place (the user may not have been asked what the service would ask).
        if (!desktopDisks()) return actionDone("mount", id, EAGAIN);
        // Made by the requester's own process, so that the service records it as the user's
        // (and unmounts it for the user without a password).
        if (desktopMounts_.empty()) desktopMountTimer_.start(kDesktopMountSweep);
        desktopMounts_[mount.requester] =
            DesktopMount{id, uid, std::chrono::steady_clock::now() + kDesktopMountWait};
        clients_->send(mount.requester,
                       encode(MountThroughDesktop{id, linuxsys::udisks::blockObject(id)}));
        return apply(queue_.handedOff(id));
    }
    // Root's mounts go through the service where it runs; a user's mount the daemon decided
    // itself (a loop device on the user's own image, which the service did not set up and
    // would refuse the user) it makes itself.
    if (uid == 0 && desktopDisks()) {
        if (desktop_.mount(id, [this, id, uid](int error) {
                DiskTable::Disk* mounted = disks_.find(id);
                std::string now = mounted ? disks_.mountpointNow(id) : "";
                if (!now.empty()) {
                    mounted->mountpoint = now;
                    mountedBy_[id] = {now, 0, false};
                    error = 0;
                } else if (error == EAGAIN && mounted) {
                    // Not the service's (a device it does not know yet): by ourselves.
                    return mountByItself(*mounted, uid);
                } else if (error == 0) {
                    error = EIO;
                }
                actionDone("mount", id, error);
            }))
            return bus_.process();
    }
    mountByItself(*disk, uid);
}

void Service::mountByItself(DiskTable::Disk& disk, uid_t uid) {
    // The volume probed and the mount made (a userspace helper may take seconds) beside the
    // loop, which serves everyone else meanwhile.
    struct Outcome {
        linuxsys::VolumeContents contents;
        std::string mountpoint;
        int status = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    std::string id = disk.device.id, mediaRoot = options_.mediaRoot;
    bool readOnly = disk.device.readOnly;
    std::vector<std::string> helpers = options_.mountHelperDirectories;
    background_.run(
        [outcome, id, mediaRoot, readOnly, uid, helpers] {
            outcome->contents = probedFacts(id).contents;
            outcome->status = diskarb::mountDisk(id, outcome->contents, readOnly, mediaRoot, uid,
                                                 outcome->mountpoint, helpers);
        },
        [this, outcome, id, uid] {
            if (DiskTable::Disk* mounted = disks_.find(id)) {
                mounted->contents = outcome->contents;
                if (outcome->status == 0) {
                    mounted->mountpoint = outcome->mountpoint;
                    mountedBy_[id] = {outcome->mountpoint, uid, true};
                }
            }
            actionDone("mount", id, outcome->status);
        });
}

void Service::inBackground(const char* what, const std::string& disk, std::function<int()> work,
                           std::function<void(int)> after) {
    auto status = std::make_shared<int>(0);
    background_.run([status, work = std::move(work)] { *status = work(); },
                    [this, status, what, disk, after = std::move(after)] {
                        if (after) return after(*status);
                        actionDone(what, disk, *status);
                    });
}

void Service::desktopMountDone(ClientId requester, int status) {
    auto found = desktopMounts_.find(requester);
    if (found == desktopMounts_.end()) return;
    DesktopMount done = found->second;
    desktopMounts_.erase(found);
    disks_.setActedOn(done.disk, false, false);
    if (desktopMounts_.empty()) desktopMountTimer_.cancel();
    DiskTable::Disk* disk = disks_.find(done.disk);
    std::string now = disk ? disks_.mountpointNow(done.disk) : "";
    if (!now.empty()) {
        // Mounted, whatever the requester said (a race with the automounter ends here too).
        // It is the requester's own only where the desktop's disk service mounts for that
        // user: a mount made meanwhile by root, a script or another user stays theirs, so
        // that the requester cannot unmount it later as its own.
        disk->mountpoint = now;
        if (mediaOwner(now, options_.mediaRoot) == done.uid)
            mountedBy_[done.disk] = {now, done.uid, false};
        else
            mountedBy_.erase(done.disk);
        apply({effect::AnnounceDisk{done.disk}, effect::Reply{requester, 0}});
        return;
    }
    int error = macos::errnoFromLinux(status != 0 ? status : EIO);
    apply({effect::Broadcast{CallFailed{done.disk, kDiskArbCallMount, error}},
           effect::Reply{requester, error}});
}

void Service::expireDesktopMounts() {
    auto now = std::chrono::steady_clock::now();
    std::vector<ClientId> late;
    for (const auto& [requester, mount] : desktopMounts_)
        if (mount.deadline <= now) late.push_back(requester);
    for (ClientId requester : late)
        desktopMountDone(requester, ETIMEDOUT);
    if (!desktopMounts_.empty()) desktopMountTimer_.start(kDesktopMountSweep);
}

void Service::unmountDisk(const std::string& id) {
    DiskTable::Disk* disk = disks_.find(id);
    if (!disk) return actionDone("unmount", id, 0);
    disks_.setActedOn(id, false, true); // the mount table's news of it is the request's to tell
    auto finish = [this, id](int status) {
        if (DiskTable::Disk* gone = disks_.find(id); gone && status == 0) gone->mountpoint.clear();
        actionDone("unmount", id, status);
    };
    // A mount the daemon made itself it unmounts itself, its mount point removed with it.
    // By ourselves, beside the loop (an unmount may wait while the disk's data is written).
    auto byItself = [this, id, finish](const std::string& mountpoint) {
        std::string mediaRoot = options_.mediaRoot;
        inBackground(
            "unmount", id,
            [mountpoint, mediaRoot] { return diskarb::unmountDisk(mountpoint, mediaRoot); },
            finish);
    };
    auto recorded = mountedBy_.find(id);
    if (recorded != mountedBy_.end() && recorded->second.madeHere &&
        recorded->second.mountpoint == disk->mountpoint)
        return byItself(disk->mountpoint);
    if (desktopDisks() && desktop_.unmount(id, [this, id, finish, byItself](int error) {
            if (error != EAGAIN) return finish(error);
            DiskTable::Disk* again = disks_.find(id); // not the service's: by ourselves
            if (!again) return finish(0);
            byItself(again->mountpoint);
        }))
        return bus_.process();
    byItself(disk->mountpoint);
}

void Service::ejectDisk(const std::string& wholeDisk) {
    disks_.setActedOn(wholeDisk, true, true);
    DiskTable::Disk* disk = disks_.find(wholeDisk);
    bool isLoop = disk && disk->device.isLoop();
    bool removable = disk && disk->device.removable;
    // By ourselves, beside the loop (a drive may take seconds to answer an eject).
    auto bySyscall = [this, wholeDisk, isLoop, removable] {
        inBackground("eject", wholeDisk, [wholeDisk, isLoop, removable] {
            return diskarb::ejectDisk(wholeDisk, isLoop, removable);
        });
    };
    if (desktopDisks() && disk &&
        desktop_.eject(wholeDisk, ejectKindOf(disk->device),
                       [this, wholeDisk, bySyscall](int error) {
                           if (error == EAGAIN) return bySyscall();
                           actionDone("eject", wholeDisk, error);
                       }))
        return bus_.process();
    bySyscall();
}

} // namespace diskarb
