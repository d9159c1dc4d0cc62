// The daemon's glue: sets up the socket, the device events (udev's or the kernel's, chosen
// at start), the mount-table watch, the system bus and the signals on one event loop; asks
// polkit about each request (several checks wait at once, each user's bounded), feeds the
// authorized ones, client messages and timer expiries to the operation queue, and carries out
// the effects it returns against the disk table, the clients and the machine: through the
// desktop's disk service where it runs (a user's mount made by the user's own process), else
// by itself.
#include "Daemon.h"
#include "Clients.h"
#include "DesktopDisks.h"
#include "DeviceFacts.h"
#include "DiskOperations.h"
#include "DiskTable.h"
#include "Messages.h"
#include "OperationQueue.h"
#include "Permission.h"
#include "Uevents.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/BackgroundWork.h>
#include <Linux/BusOnLoop.h>
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/Polkit.h>
#include <Linux/Sessions.h>
#include <Linux/UDisks.h>
#include <Linux/UdevDevices.h>
#include <Linux/UnixSocket.h>
#include <System/errno.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskarb {
namespace {

constexpr int kFailed = 1; // exit status
// A device's facts as udev's database has them now. One udev has yet to run its rules on (just
// attached, its event still to come) is read as where no udev runs, its hints taken with the
// event: a disk is not kept from a request by udev's lag.
DeviceFacts udevFacts(const std::string& id) {
    auto device = linuxsys::udevDevice("block", id);
    if (!device) return {};
    if (!device->initialized) return probedFacts(id);
    return factsFromUdevProperties(device->properties);
}

bool fromUdev(const DaemonOptions& options) {
    return options.sysfsRoot == linuxsys::kSysfsRoot && linuxsys::udevRunning(options.udevControl);
}

// How soon a mount table that could not be read (no descriptor free, a read cut short) is read
// again: the change that woke us is not signalled twice.
constexpr std::chrono::milliseconds kMountTableRetry{250};
// How long a requester may take to have the desktop's disk service mount a disk it was
// granted (the service may ask for the user's password), and how often the daemon looks for
// requesters that took longer. Such mounts wait outside the operation queue, counted in the
// user's bound of requests in flight (OperationQueue::full), so a requester that never answers
// holds up nobody else.
constexpr std::chrono::minutes kDesktopMountWait{5};
constexpr std::chrono::seconds kDesktopMountSweep{10};
// The seat of every disk: no disk here is given to another seat.
constexpr const char* kSeat = "seat0";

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

class Service : public OperationWorld {
  public:
    explicit Service(const DaemonOptions& options)
        : options_(options), fromUdev_(fromUdev(options)),
          disks_(
              options.sysfsRoot, options.mountinfo,
              [this](const Bytes& message) {
                  if (clients_) clients_->broadcast(message);
              },
              fromUdev_ ? DeviceReader(udevFacts) : DeviceReader(probedFacts), fromUdev_),
          timer_(loop_, [this] { apply(queue_.timedOut()); }),
          mountTableRetry_(loop_, [this] { readMountTable(); }),
          desktopMountTimer_(loop_, [this] { expireDesktopMounts(); }),
          bus_(
              loop_, [this] { afterBus(); }, [] {}),
          desktop_([this] { return bus_.bus(); }) {}
    ~Service() override {
        clients_.reset();
        if (listening_) ::unlink(options_.socketPath.c_str());
    }

    bool setUp();
    int run();

    std::vector<Disk> disks() const override { return disks_.facts(); }
    std::vector<ClientId> readyClients() const override { return clients_->ready(); }
    size_t heldElsewhere(uid_t uid) const override {
        auto ofUser = [uid](const auto& held) { return held.second.request.uid == uid; };
        auto mountOfUser = [uid](const auto& held) { return held.second.uid == uid; };
        return static_cast<size_t>(
            std::count_if(checks_.begin(), checks_.end(), ofUser) +
            std::count_if(desktopMounts_.begin(), desktopMounts_.end(), mountOfUser));
    }
    bool offered(const Request& request) const override {
        auto found = disks_.disks().find(request.disk);
        if (found == disks_.disks().end()) return false;
        const BlockDevice& device = found->second.device;
        return request.uid == 0 || !device.isLoop() || loopSetUpBy(request.uid, device);
    }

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
    void actionDone(const char* what, const std::string& disk, int linuxStatus) {
        disks_.setActedOn(disk, std::strcmp(what, "eject") == 0, false);
        const char* outcome = linuxStatus == 0 ? "done" : std::strerror(linuxStatus);
        std::printf("diskarbitrationd: %s of %s: %s\n", what, disk.c_str(), outcome);
        std::fflush(stdout);
        apply(queue_.actionDone(macos::errnoFromLinux(linuxStatus)));
    }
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

bool Service::setUp() {
    signals_ = std::make_unique<linuxsys::SignalWatch>(
        loop_, std::initializer_list<int>{SIGTERM, SIGINT}, [this](int) { loop_.stop(); });
    if (!loop_.valid() || !timer_.valid() || !mountTableRetry_.valid() || !signals_->valid() ||
        !background_.valid()) {
        std::perror("diskarbitrationd: set-up");
        return false;
    }
    if (int error = linuxsys::makeStateDirectory(options_.stateDirectory)) {
        std::fprintf(stderr, "diskarbitrationd: state directory %s: %s\n",
                     options_.stateDirectory.c_str(), std::strerror(-error));
        return false;
    }
    std::string socketDirectory = options_.socketPath.substr(0, options_.socketPath.rfind('/'));
    struct stat existing;
    if (!socketDirectory.empty() && ::stat(socketDirectory.c_str(), &existing) != 0) {
        if (int error = linuxsys::makeStateDirectory(socketDirectory)) {
            std::fprintf(stderr, "diskarbitrationd: socket directory %s: %s\n",
                         socketDirectory.c_str(), std::strerror(-error));
            return false;
        }
    }
    // Every user may watch disks; what each may request is checked per request.
    linuxsys::UniqueFd listener = linuxsys::listenUnixSocket(options_.socketPath, 0666);
    if (!listener) {
        if (errno == EADDRINUSE)
            std::fprintf(stderr, "diskarbitrationd: another daemon is listening on %s\n",
                         options_.socketPath.c_str());
        else
            std::fprintf(stderr, "diskarbitrationd: cannot listen on %s: %s\n",
                         options_.socketPath.c_str(), std::strerror(errno));
        return false;
    }
    listening_ = true;
    clients_ = std::make_unique<Clients>(
        loop_, std::move(listener),
        Clients::Handlers{[this](ClientId id, Received message) { onMessage(id, message); },
                          [this](ClientId id) { clientGone(id); }});
    if (!clients_->valid()) {
        std::perror("diskarbitrationd: clients");
        return false;
    }

    if (fromUdev_) {
        // udev's events carry the keys of the kernel's.
        udev_ = std::make_unique<linuxsys::UdevMonitor>(
            loop_, "block", [this](const linuxsys::UdevDevice& device) {
                disks_.onUevent({{"ACTION", device.action},
                                 {"SUBSYSTEM", device.subsystem},
                                 {"DEVNAME", device.sysname}});
            });
        if (!udev_->valid()) {
            std::perror("diskarbitrationd: udev monitor");
            return false;
        }
    } else {
        uevents_ = openUeventSocket();
        if (!uevents_) {
            std::perror("diskarbitrationd: uevent socket");
            return false;
        }
    }
    mountinfo_.reset(::open(options_.mountinfo.c_str(), O_RDONLY | O_CLOEXEC));
    if (!mountinfo_) {
        std::perror("diskarbitrationd: mount table");
        return false;
    }
    if ((uevents_ && loop_.add(uevents_.get(), EPOLLIN, [this](uint32_t) { onUevents(); }) ==
                         linuxsys::EventLoop::kNoWatch) ||
        loop_.add(mountinfo_.get(), EPOLLPRI, [this](uint32_t) { readMountTable(); }) ==
            linuxsys::EventLoop::kNoWatch) {
        std::perror("diskarbitrationd: epoll");
        return false;
    }
    return true;
}

int Service::run() {
    disks_.refreshAll();
    std::string mounts = "by itself in " + options_.mediaRoot;
    if (options_.useDesktopDisks)
        mounts = desktopDisks() ? "through the desktop's disk service"
                                : mounts + " while the desktop's disk service is not running";
    std::printf("diskarbitrationd: listening on %s, %zu disks (devices from %s; mounts %s)\n",
                options_.socketPath.c_str(), disks_.disks().size(),
                fromUdev_ ? "udev" : "the kernel's uevents", mounts.c_str());
    std::fflush(stdout);
    if (int error = loop_.run()) {
        std::fprintf(stderr, "diskarbitrationd: epoll_wait: %s\n", std::strerror(-error));
        return kFailed;
    }
    std::printf("diskarbitrationd: stopped\n");
    return 0;
}

void Service::onUevents() {
    char packet[8192];
    for (;;) {
        ssize_t got = ::recv(uevents_.get(), packet, sizeof packet, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == ENOBUFS) { // events were lost: read everything afresh
                disks_.refreshAll();
                continue;
            }
            return;
        }
        disks_.onUevent(parseUevent(packet, static_cast<size_t>(got)));
    }
}

// A table that could not be read kept the last good one; the change it missed is read on
// the next try, so clients are not left with a stale mount point until some later change.
void Service::readMountTable() {
    if (disks_.updateMountpoints())
        mountTableRetry_.cancel();
    else
        mountTableRetry_.start(kMountTableRetry);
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

bool Service::desktopDisks() {
    return options_.useDesktopDisks && desktop_.available();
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

void Service::afterBus() {
    bool sent = desktop_.deliver(); // an eject's second step, sent once the first is answered
    while (!decisions_.empty()) {
        auto [key, result] = decisions_.front();
        decisions_.erase(decisions_.begin());
        decided(key, result);
    }
    if (sent) bus_.process();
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
        return apply(queue_.handedOff());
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

} // namespace

int Daemon::run() {
    Service service(options_);
    if (!service.setUp()) return kFailed;
    return service.run();
}

} // namespace diskarb
