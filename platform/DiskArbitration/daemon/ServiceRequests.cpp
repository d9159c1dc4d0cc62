// SPDX-License-Identifier: Apache-2.0
// A request's way: its message read, polkit asked about the requesting process (without
// interaction where the desktop's disk service will decide it), then the operation queue; who
// mounted each disk, and what the status and the disk list tell each client.
#include "Service.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/Sessions.h>
#include <Linux/UDisks.h>
#include <System/errno.h>

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <sstream>

namespace diskarb {
namespace {

// The seat of every disk: no disk here is given to another seat.
constexpr const char* kSeat = "seat0";

const char* kindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Mount:
    case RequestKind::MountVolume:
        return "mount";
    case RequestKind::Unmount:
        return "unmount";
    case RequestKind::Eject:
        return "eject";
    }
    return "?";
}

} // namespace

// Who a mount point in a media directory was made for: <root>/<user>/<name> under the desktop's
// roots (/media, /run/media) or the daemon's own.
std::optional<uid_t> mediaOwner(const std::string& mountpoint, const std::string& mediaRoot) {
    for (std::string root : {mediaRoot, std::string("/media"), std::string("/run/media")}) {
        root += "/";
        if (mountpoint.rfind(root, 0) != 0) continue;
        size_t end = mountpoint.find('/', root.size());
        if (end == std::string::npos) continue;
        std::string user = mountpoint.substr(root.size(), end - root.size());
        std::vector<char> buffer(16384);
        struct passwd entry, *found = nullptr;
        if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return found->pw_uid;
    }
    return std::nullopt;
}

size_t Service::heldElsewhere(uid_t uid) const {
    auto ofUser = [uid](const auto& held) { return held.second.request.uid == uid; };
    auto mountOfUser = [uid](const auto& held) { return held.second.uid == uid; };
    return static_cast<size_t>(
        std::count_if(checks_.begin(), checks_.end(), ofUser) +
        std::count_if(desktopMounts_.begin(), desktopMounts_.end(), mountOfUser));
}

bool Service::offered(const Request& request) const {
    auto found = disks_.disks().find(request.disk);
    if (found == disks_.disks().end()) return false;
    const BlockDevice& device = found->second.device;
    return request.uid == 0 || !device.isLoop() || loopSetUpBy(request.uid, device);
}

void Service::onMessage(ClientId id, Received message) {
    Clients::Client* client = clients_->find(id);
    std::optional<mach_msg_id_t> messageType = messageId(message);
    if (!client || !messageType) return;
    if (isNotificationReply(*messageType)) {
        if (decodeAs<NotificationReply>(message)) client->repliesReceived++;
        return;
    }
    const linuxsys::PeerCredentials& peer = client->peer;
    auto enqueue = [&](RequestKind kind, const std::string& disk, uint32_t flags,
                       std::string volumeUuid = {}) {
        authorize(Request{kind, disk, flags, id, peer.pid, peer.uid, std::move(volumeUuid)});
    };
    auto refuse = [&] { clients_->send(id, encode(RequestResult{EINVAL})); };
    switch (*messageType) {
    case kUpdateClientFlags:
        if (decodeAs<UpdateClientFlags>(message) && !client->ready) {
            client->ready = true;
            sendDiskList(id);
        }
        return;
    case kRequestMount:
        if (auto m = decodeAs<RequestMount>(message))
            return enqueue(RequestKind::Mount, m->disk, 0);
        return refuse();
    case kRequestUnmount:
        if (auto m = decodeAs<RequestUnmount>(message))
            return enqueue(RequestKind::Unmount, m->disk, m->flags);
        return refuse();
    case kRequestEject:
        if (auto m = decodeAs<RequestEject>(message))
            return enqueue(RequestKind::Eject, m->disk, m->flags);
        return refuse();
    case kUnmountPreNotifyAck:
        if (auto m = decodeAs<UnmountPreNotifyAck>(message))
            apply(queue_.acknowledged(id, m->disk, OperationQueue::Phase::UnmountPre, m->answer));
        return;
    case kEjectPreNotifyAck:
        if (auto m = decodeAs<EjectPreNotifyAck>(message))
            apply(queue_.acknowledged(id, m->disk, OperationQueue::Phase::EjectPre, m->answer));
        return;
    case kRequestMountVolume:
        // The disk is named by what its file system says of itself, which more than one disk
        // may say (an image and its copy): the queue chooses among the disks the requester may
        // act on when the request starts, on what they hold now.
        if (auto m = decodeAs<RequestMountVolume>(message)) {
            Request request{RequestKind::MountVolume,
                            m->preferredDisk,
                            0,
                            id,
                            peer.pid,
                            peer.uid,
                            m->volumeUuid};
            std::vector<std::string> toProbe;
            if (!m->volumeUuid.empty()) toProbe = disks_.unmountedToProbe();
            if (toProbe.empty()) return authorize(std::move(request));
            // The disks read beside the loop (a failing one may take long to answer).
            auto probed =
                std::make_shared<std::vector<std::pair<std::string, linuxsys::VolumeContents>>>();
            return background_.run(
                [probed, toProbe] {
                    for (const std::string& disk : toProbe)
                        probed->emplace_back(disk, probedFacts(disk).contents);
                },
                [this, probed, request = std::move(request)]() mutable {
                    for (const auto& [disk, contents] : *probed)
                        disks_.takeProbed(disk, contents);
                    if (clients_->find(request.requester)) authorize(std::move(request));
                });
        }
        return refuse();
    case kRequestVolumeUuid:
        // Every user sees every disk's UUID (in the status too): a process that may not read
        // a device learns what names its volume.
        if (auto m = decodeAs<RequestVolumeUuid>(message)) {
            DiskTable::Disk* disk = disks_.find(m->disk);
            return clients_->send(
                id, encode(disk ? VolumeUuid{0, disk->contents.uuid} : VolumeUuid{ENOENT, {}}));
        }
        return refuse();
    case kRequestStatus:
        if (decodeAs<RequestStatus>(message)) sendStatus(id, peer.uid);
        return;
    case kDesktopMountDone:
        // Only the requester's word counts, and the mount table more than its word.
        if (auto m = decodeAs<DesktopMountDone>(message)) {
            auto found = desktopMounts_.find(id);
            if (found != desktopMounts_.end() && found->second.disk == m->disk)
                desktopMountDone(id, m->status == 0 ? 0 : macos::linuxErrnoFromMac(m->status) ?: EIO);
        }
        return;
    default:
        return;
    }
}

void Service::sendDiskList(ClientId id) {
    for (auto& [name, disk] : disks_.disks())
        if (!disk.ejecting) clients_->send(id, encode(disks_.appeared(disk)), true);
    clients_->send(id, encode(NotificationComplete{kDiskArbCompletedDiskAppeared}), true);
}

void Service::sendStatus(ClientId id, uid_t requester) {
    std::ostringstream text;
    for (auto& [other, client] : clients_->all()) {
        if (!client.ready || (requester != 0 && client.peer.uid != requester)) continue;
        text << "client pid=" << client.peer.pid << " uid=" << client.peer.uid
             << " notifications=" << client.notificationsSent
             << " replies=" << client.repliesReceived << "\n";
    }
    for (auto& [name, disk] : disks_.disks())
        text << "disk " << name << " mountpoint=" << disk.mountpoint
             << " fstype=" << disk.contents.fsType << " uuid=" << disk.contents.uuid << "\n";
    clients_->send(id, encode(StatusText{text.str()}));
}

std::optional<uid_t> Service::mountedBy(const DiskTable::Disk& disk) const {
    auto recorded = mountedBy_.find(disk.device.id);
    if (recorded != mountedBy_.end() && recorded->second.mountpoint == disk.mountpoint)
        return recorded->second.uid;
    return mediaOwner(disk.mountpoint, options_.mediaRoot);
}

PermissionFacts Service::permissionFacts(const Request& request, const DiskTable::Disk& disk) {
    const BlockDevice& device = disk.device;
    PermissionFacts facts;
    facts.system = !device.removable;
    // As the desktop's disk service has it: where logind keeps no records, everyone is taken to
    // sit at the machine; else a device on no drive (a loop device) is on nobody's seat, and a
    // drive on seat0 is on the seat of the users with an active session there.
    facts.onUserSeat = !linuxsys::sessionsRecorded() ||
                       (!device.isLoop() && linuxsys::activeOnSeat(request.uid, kSeat));
    facts.setUpByUser = loopSetUpBy(request.uid, device);
    if (request.kind == RequestKind::Unmount || request.kind == RequestKind::Eject) {
        // What the request will unmount: the disk, or every volume of the whole disk.
        bool whole = request.kind == RequestKind::Eject || device.id == device.wholeDisk;
        for (const auto& [id, other] : disks_.disks())
            if (!other.mountpoint.empty() &&
                (id == device.id || (whole && other.device.wholeDisk == device.wholeDisk)))
                facts.mountedBy.push_back(mountedBy(other));
    }
    if (request.kind == RequestKind::Eject)
        facts.eject = desktopDisks()    ? ejectKindOf(device)
                      : device.isLoop() ? EjectKind::detachLoop
                                        : EjectKind::ejectMedia;
    return facts;
}

void Service::authorize(Request request) {
    auto refuse = [&](int status) {
        clients_->send(request.requester, encode(RequestResult{status}));
    };
    if (request.kind == RequestKind::MountVolume) {
        auto chosen = chooseVolumeDisk(*this, request);
        if (const int* refused = std::get_if<int>(&chosen)) return refuse(*refused);
        // From here on an ordinary mount, by the same rules and with the same answer.
        request.kind = RequestKind::Mount;
        request.disk = std::get<std::string>(chosen);
    }
    DiskTable::Disk* disk = disks_.find(request.disk);
    if (!disk || disk->ejecting) return apply(queue_.request(std::move(request))); // answered
    std::vector<std::string> actions =
        actionsFor(request.kind, request.uid, permissionFacts(request, *disk));
    if (actions.empty()) return apply(queue_.request(std::move(request)));
    // A user's mount the desktop's disk service will make is the service's to decide: asked
    // here without interaction, only to refuse at once what would be refused anyway.
    request.serviceDecides =
        request.kind == RequestKind::Mount && request.uid != 0 && desktopDisks();
    if (queue_.full(request.uid)) return refuse(macos::MAC_EBUSY);
    uint64_t key = nextCheck_++;
    checks_[key] = Check{std::move(request), std::move(actions), 0, {}};
    askNext(key);
}

void Service::askNext(uint64_t key) {
    Check& check = checks_.at(key);
    const Request& request = check.request;
    auto start = linuxsys::processStartTime(request.pid);
    sd_bus* bus = bus_.bus();
    const DiskTable::Disk* disk = disks_.find(request.disk);
    if (start && bus && disk) {
        // The details the desktop's disk service gives, for the messages and the rules.
        linuxsys::PolkitDetails details = {{"device", "/dev/" + request.disk},
                                           {"drive", "/dev/" + disk->device.wholeDisk},
                                           {"id.type", disk->contents.fsType},
                                           {"id.label", disk->contents.label},
                                           {"id.uuid", disk->contents.uuid}};
        check.pending = linuxsys::polkitCheckAsync(
            bus, linuxsys::PolkitSubject{request.pid, *start, request.uid},
            check.actions[check.next].c_str(), details, !request.serviceDecides,
            [this, key](linuxsys::PolkitResult result) {
                decisions_.push_back({key, result});
            });
    }
    if (!check.pending) { // the requester is gone, or no bus: only root acts then
        decided(key, linuxsys::PolkitResult::failed);
        return;
    }
    bus_.process();
}

void Service::decided(uint64_t key, linuxsys::PolkitResult result) {
    auto found = checks_.find(key);
    if (found == checks_.end()) return;
    Check& check = found->second;
    std::string action = check.actions[check.next];
    if (result == linuxsys::PolkitResult::granted && ++check.next < check.actions.size())
        return askNext(key);
    Request request = std::move(check.request);
    checks_.erase(found);
    static const char* const kWhy[] = {"granted", "needs authentication", "denied", "dismissed",
                                       "could not be asked (no polkitd)"};
    bool granted = result == linuxsys::PolkitResult::granted;
    // The service asks the user itself: the one prompt is its own.
    bool leftToService = request.serviceDecides && result == linuxsys::PolkitResult::challenge;
    std::printf("diskarbitrationd: %s of %s by uid %u (pid %d) %s: %s %s\n", kindName(request.kind),
                request.disk.c_str(), unsigned(request.uid), int(request.pid),
                granted         ? "authorized"
                : leftToService ? "left to the desktop's disk service, which asks the user"
                                : "refused",
                action.c_str(), kWhy[static_cast<int>(result)]);
    std::fflush(stdout);
    if (granted || leftToService) return apply(queue_.request(std::move(request)));
    clients_->send(request.requester, encode(RequestResult{macos::MAC_EPERM}));
}

void Service::clientGone(ClientId id) {
    std::erase_if(checks_,
                  [id](const auto& check) { return check.second.request.requester == id; });
    apply(queue_.clientGone(id));
    if (desktopMounts_.count(id)) desktopMountDone(id, ECANCELED);
}

} // namespace diskarb
