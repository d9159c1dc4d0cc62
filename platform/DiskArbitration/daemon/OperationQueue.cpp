// SPDX-License-Identifier: Apache-2.0
// The request state machine: one unmount or eject at a time, its clients asked first, and
// mounts beside it.
#include "OperationQueue.h"

#include <DiskArbitration/DiskArbitration.h>
#include <algorithm>
#include <cassert>
#include <cerrno>

namespace diskarb {
namespace {

// Gives the call type that a CallFailed broadcast names for each kind of request; MountVolume
// reports as a mount. The trailing 0 is reached only by a value outside the enum's four kinds.
int callType(RequestKind kind) {
    switch (kind) {
    case RequestKind::Mount:
    case RequestKind::MountVolume:
        return kDiskArbCallMount;
    case RequestKind::Unmount:
        return kDiskArbCallUnmount;
    case RequestKind::Eject:
        return kDiskArbCallEject;
    }
    return 0;
}

} // namespace

// Each disk that carries the UUID and is offered to the requester is collected. Then the count
// decides: none gives ENOENT and one gives that disk. With several, the request's own disk wins if
// it is among them; otherwise the result is kVolumeUuidAmbiguous. For example, carriers {loop0,
// loop1} with request.disk "loop1" gives "loop1", and with request.disk "" gives
// kVolumeUuidAmbiguous.
std::variant<std::string, int> chooseVolumeDisk(const OperationWorld& world,
                                                const Request& request) {
    if (request.volumeUuid.empty()) return ENOENT; // disks without a UUID carry ""
    std::vector<std::string> carriers;
    for (const auto& disk : world.disks()) {
        if (disk.ejecting || disk.volumeUuid != request.volumeUuid) continue;
        // The copy is asked about as the plain Mount of this disk that it would become, so
        // offered() judges the very request the queue would run.
        Request onDisk = request;
        onDisk.kind = RequestKind::Mount;
        onDisk.disk = disk.id;
        // Another user's disk is not there for this requester: ENOENT, not EPERM, when it is
        // the only one, and no ambiguity when the requester has a disk of its own.
        if (world.offered(onDisk)) carriers.push_back(disk.id);
    }
    if (carriers.empty()) return ENOENT;
    if (carriers.size() == 1) return carriers.front();
    if (std::find(carriers.begin(), carriers.end(), request.disk) != carriers.end())
        return request.disk;
    return kVolumeUuidAmbiguous;
}

// Root is never bounded. The running operation has already left queue_, so it is not counted. For
// example, 10 requests waiting here plus 6 held elsewhere makes 16, which is at least
// kRequestsPerUser, so the user is full.
bool OperationQueue::full(uid_t uid) const {
    if (uid == 0) return false;
    size_t waiting = static_cast<size_t>(std::count_if(
        queue_.begin(), queue_.end(), [uid](const Request& r) { return r.uid == uid; }));
    return waiting + world_.heldElsewhere(uid) >= kRequestsPerUser;
}

// While an unmount or eject runs, a new request, even a mount, only waits here. It starts at the
// next startNext, which runs when a mount or the operation ends.
Effects OperationQueue::request(Request request) {
    Effects out;
    if (full(request.uid)) {
        out.push_back(effect::Reply{request.requester, macos::MAC_EBUSY});
        return out;
    }
    queue_.push_back(std::move(request));
    if (!operation_) startNext(out);
    return out;
}

// A disk missing from the table keeps its own id as its whole disk. The request is held back when
// a mount is in flight on the same disk or anywhere on the same whole disk.
bool OperationQueue::heldByMount(const Request& request) const {
    if (mounting_.empty()) return false;
    std::string whole = request.disk;
    for (const auto& disk : world_.disks())
        if (disk.id == request.disk) whole = disk.wholeDisk;
    for (const auto& [disk, mount] : mounting_)
        if (disk == request.disk || mount.wholeDisk == whole) return true;
    return false;
}

// turnOf is 0 for a user with no start yet, so such a user goes first. The strict < keeps the
// earliest queued request among users with equal turns. For example, if user A last started at 5
// and user B at 3, B's first eligible request is taken.
std::optional<Request> OperationQueue::takeNext() {
    auto turnOf = [this](uid_t uid) {
        auto found = lastStart_.find(uid);
        return found == lastStart_.end() ? 0 : found->second;
    };
    auto next = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        // A mount may start beside a running operation; an unmount or eject only alone.
        if (operation_ && it->kind != RequestKind::Mount) continue;
        if (heldByMount(*it)) continue;
        if (next == queue_.end() || turnOf(it->uid) < turnOf(next->uid)) next = it;
    }
    if (next == queue_.end()) return std::nullopt;
    Request request = std::move(*next);
    queue_.erase(next);
    // Start numbers only grow, so a larger number always means a more recent start.
    lastStart_[request.uid] = ++starts_;
    return request;
}

void OperationQueue::startNext(Effects& out) {
    // A request answered at once does not stop the loop, so the next one is tried. The loop ends
    // only when takeNext finds nothing that may start.
    while (!queue_.empty()) {
        std::optional<Request> next = takeNext();
        if (!next) return;
        Request request = std::move(*next);
        // The disks are read afresh for each request, because replies and starts earlier in the
        // loop may follow changes in the world.
        std::vector<OperationWorld::Disk> disks = world_.disks();
        if (request.kind == RequestKind::MountVolume) { // chosen before it is queued
            out.push_back(effect::Reply{request.requester, EINVAL});
            continue;
        }
        auto disk = std::find_if(disks.begin(), disks.end(),
                                 [&](const auto& d) { return d.id == request.disk; });
        // A disk that is unknown or already being ejected by us is answered ENOENT.
        if (disk == disks.end() || disk->ejecting) {
            out.push_back(effect::Reply{request.requester, ENOENT});
            continue;
        }
        if (request.kind == RequestKind::Mount) {
            if (disk->mounted) { // nothing to do; say where it is
                out.push_back(effect::AnnounceDisk{request.disk});
                out.push_back(effect::Reply{request.requester, 0});
                continue;
            }
            // The mounting_ entry makes heldByMount hold back later requests on this whole disk
            // until mountDone() or handedOff() arrives. continue lets further mounts start beside
            // this one.
            out.push_back(effect::MountDisk{request.disk, request.uid, request.requester,
                                            request.serviceDecides});
            mounting_[request.disk] = Mounting{request, disk->wholeDisk};
            continue;
        }

        Operation operation;
        operation.request = request;
        const std::string whole = disk->wholeDisk;
        // An eject covers every disk on the whole disk. An unmount covers the named disk, plus
        // every volume when the named disk is the whole disk. Only mounted disks become targets.
        // For example, unmounting whole disk sda with only sda1 mounted targets just sda1.
        for (const auto& other : disks) {
            bool inScope =
                request.kind == RequestKind::Eject
                    ? other.wholeDisk == whole
                    : (other.id == request.disk || (disk->whole && other.wholeDisk == whole));
            if (inScope && other.mounted) operation.unmountTargets.push_back(other.id);
        }
        if (request.kind == RequestKind::Unmount && operation.unmountTargets.empty()) {
            out.push_back(effect::Reply{request.requester, EINVAL}); // not mounted
            continue;
        }
        if (request.kind == RequestKind::Eject) operation.ejectTarget = whole;
        operation_ = std::move(operation);
        // An eject with nothing mounted skips the unmount phase and goes straight to asking about
        // the eject.
        beginPhase(operation_->unmountTargets.empty() ? Phase::EjectPre : Phase::UnmountPre, out);
        // With no ready clients, awaiting is empty, and settle carries the operation on at once.
        settle(out); // mounts may still start beside it: the loop goes on
    }
}

// Every ready client must answer for every target, one (client, target) pair each. The eject phase
// asks about the whole disk alone.
void OperationQueue::beginPhase(Phase phase, Effects& out) {
    Operation& op = *operation_;
    op.phase = phase;
    op.step = Step::Asking;
    op.awaiting.clear();
    std::vector<std::string> targets =
        phase == Phase::UnmountPre ? op.unmountTargets : std::vector{op.ejectTarget};
    for (ClientId client : world_.readyClients())
        for (const std::string& target : targets)
            op.awaiting.insert({client, target});
    for (const std::string& target : targets) {
        if (phase == Phase::UnmountPre)
            out.push_back(effect::Broadcast{UnmountPreNotify{target, op.request.flags}});
        else
            out.push_back(effect::Broadcast{EjectPreNotify{target, op.request.flags}});
    }
    // Each phase starts its own timer, so every phase gets the full wait.
    out.push_back(effect::StartTimer{});
}

// This is a loop because proceed may begin the eject phase, whose awaiting can be empty too. It
// stops once the operation leaves Asking or has ended.
void OperationQueue::settle(Effects& out) {
    while (operation_ && operation_->step == Step::Asking &&
           (operation_->awaiting.empty() || operation_->refusal != 0))
        proceed(out);
}

void OperationQueue::proceed(Effects& out) {
    out.push_back(effect::StopTimer{});
    Operation& op = *operation_;
    const Request& request = op.request;
    // A refusal is told to all ready clients as the post-notification of the phase refused,
    // carrying the refusal's status. Then the operation fails without any action taken.
    if (op.refusal != 0) {
        int refusal = op.refusal;
        if (op.phase == Phase::UnmountPre) {
            for (const std::string& target : op.unmountTargets)
                out.push_back(effect::Broadcast{UnmountPostNotify{target, refusal, request.pid}});
        } else {
            out.push_back(effect::Broadcast{EjectPostNotify{op.ejectTarget, refusal, request.pid}});
        }
        return fail(refusal, out);
    }
    // An eject asks both phases before it unmounts anything, so a refusal in the eject phase
    // leaves every volume mounted.
    if (op.phase == Phase::UnmountPre && request.kind == RequestKind::Eject)
        return beginPhase(Phase::EjectPre, out);
    op.step = Step::Unmounting;
    op.nextUnmount = 0;
    unmountNext(out);
}

// Only one UnmountDisk is outstanding at a time. The eject follows only when every unmount
// succeeded; otherwise the first failing status ends the operation.
void OperationQueue::unmountNext(Effects& out) {
    Operation& op = *operation_;
    if (op.nextUnmount < op.unmountTargets.size()) {
        out.push_back(effect::UnmountDisk{op.unmountTargets[op.nextUnmount]});
        return;
    }
    if (op.status == 0 && op.request.kind == RequestKind::Eject) {
        op.step = Step::Ejecting;
        out.push_back(effect::EjectDisk{op.ejectTarget});
        return;
    }
    if (op.status != 0) return fail(op.status, out);
    finish(0, out);
}

Effects OperationQueue::actionDone(int status) {
    Effects out;
    if (!operation_ || operation_->step == Step::Asking) {
        assert(!"an action result with no action outstanding");
        return out;
    }
    Operation& op = *operation_;
    switch (op.step) {
    case Step::Unmounting:
        assert(op.nextUnmount < op.unmountTargets.size());
        out.push_back(effect::Broadcast{
            UnmountPostNotify{op.unmountTargets[op.nextUnmount], status, op.request.pid}});
        // Only the first failure is kept. The remaining targets are still unmounted.
        if (status != 0 && op.status == 0) op.status = status;
        ++op.nextUnmount;
        unmountNext(out);
        break;
    case Step::Ejecting:
        out.push_back(effect::Broadcast{EjectPostNotify{op.ejectTarget, status, op.request.pid}});
        // fail() already replies and may start the next request; the comma expression returns its
        // effects.
        if (status != 0) return fail(status, out), out;
        // DisksEjected comes before the Reply that finish() adds, so the table learns of the eject
        // first.
        out.push_back(effect::DisksEjected{op.ejectTarget});
        finish(0, out);
        break;
    case Step::Asking:
        break;
    }
    return out;
}

Effects OperationQueue::mountDone(const std::string& disk, int status) {
    Effects out;
    auto found = mounting_.find(disk);
    if (found == mounting_.end()) {
        assert(!"a mount result with no mount in flight");
        return out;
    }
    Request request = std::move(found->second.request);
    mounting_.erase(found);
    // A failed mount is told to every ready client, and a success is announced as the disk now
    // stands. After the reply, requests held back by this mount may start.
    if (status != 0)
        out.push_back(effect::Broadcast{CallFailed{request.disk, callType(request.kind), status}});
    else
        out.push_back(effect::AnnounceDisk{request.disk});
    out.push_back(effect::Reply{request.requester, status});
    startNext(out);
    return out;
}

// The mount ends here silently. startNext frees requests that this mount held back.
Effects OperationQueue::handedOff(const std::string& disk) {
    Effects out;
    if (!mounting_.erase(disk)) {
        assert(!"a hand-off with no mount in flight");
        return out;
    }
    startNext(out);
    return out;
}

Effects OperationQueue::acknowledged(ClientId client, const std::string& disk, Phase phase,
                                     int answer) {
    Effects out;
    // An acknowledgement for another phase, or one arriving after asking ended, is ignored.
    if (!operation_ || operation_->step != Step::Asking || operation_->phase != phase) return out;
    if (!operation_->awaiting.erase({client, disk})) return out; // not asked, or answered
    // Only the first refusal counts. Its client is the one named to the requester.
    if (answer != 0 && operation_->refusal == 0) {
        operation_->refusal = answer;
        operation_->refusedBy = client;
    }
    settle(out);
    return out;
}

Effects OperationQueue::clientGone(ClientId client) {
    Effects out;
    if (!operation_) return out;
    // A client that has gone cannot object.
    std::erase_if(operation_->awaiting, [client](const auto& key) { return key.first == client; });
    settle(out);
    return out;
}

// Answers still missing count as no objection, so the operation goes on with the pairs that were
// answered.
Effects OperationQueue::timedOut() {
    Effects out;
    if (!operation_ || operation_->step != Step::Asking) return out;
    // A client that has not answered in time is taken to have no objection.
    operation_->awaiting.clear();
    settle(out);
    return out;
}

// Every ready client hears of the failure, and then the requester gets the same status.
void OperationQueue::fail(int status, Effects& out) {
    out.push_back(effect::Broadcast{
        CallFailed{operation_->request.disk, callType(operation_->request.kind), status}});
    finish(status, out);
}

// The operation is reset before startNext, so the next unmount or eject may begin. Its effects
// follow this reply.
void OperationQueue::finish(int status, Effects& out) {
    ClientId requester = operation_->request.requester;
    // Only a refusal fails an operation before its actions, so a refused one ends with it.
    ClientId refusedBy = operation_->refusal != 0 ? operation_->refusedBy : 0;
    operation_.reset();
    out.push_back(effect::Reply{requester, status, refusedBy});
    startNext(out);
}

} // namespace diskarb
