// The daemon's glue: sets up the socket, the device events (udev's or the kernel's, chosen
// at start), the mount-table watch and the signals on one event loop, feeds client messages
// and timer expiries to the operation queue, and carries out the effects it returns against
// the disk table, the clients and the machine.
#include "Daemon.h"
#include "Clients.h"
#include "DeviceFacts.h"
#include "DiskOperations.h"
#include "DiskTable.h"
#include "Messages.h"
#include "OperationQueue.h"
#include "Permission.h"
#include "Uevents.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/UdevDevices.h>
#include <Linux/UnixSocket.h>
#include <System/errno.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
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
          mountTableRetry_(loop_, [this] { readMountTable(); }) {}
    ~Service() override {
        clients_.reset();
        if (listening_) ::unlink(options_.socketPath.c_str());
    }

    bool setUp();
    int run();

    std::vector<Disk> disks() const override { return disks_.facts(); }
    std::vector<ClientId> readyClients() const override { return clients_->ready(); }
    int mayAct(const Request& request) const override {
        auto found = disks_.disks().find(request.disk);
        return found == disks_.disks().end() ? ENOENT
                                             : diskarb::mayAct(request.uid, found->second.device);
    }

  private:
    void onMessage(ClientId id, Received message);
    void onUevents();
    void readMountTable();
    void sendDiskList(ClientId id);
    // Root hears of every client; another user only of its own (pids and uids are no one
    // else's business). Every user hears of every disk, as clients do.
    void sendStatus(ClientId id, uid_t requester);
    void apply(Effects effects);
    void carryOut(const Effect& effect);
    std::string mountRoot() const { return options_.stateDirectory + "/disks"; }

    const DaemonOptions& options_;
    linuxsys::EventLoop loop_;
    std::unique_ptr<Clients> clients_;
    const bool fromUdev_; // chosen once at start
    DiskTable disks_;
    OperationQueue queue_{*this};
    linuxsys::Timer timer_;
    linuxsys::Timer mountTableRetry_;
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
    if (!loop_.valid() || !timer_.valid() || !mountTableRetry_.valid() || !signals_->valid()) {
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
                          [this](ClientId id) { apply(queue_.clientGone(id)); }});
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
    std::printf("diskarbitrationd: listening on %s, %zu disks (devices from %s)\n",
                options_.socketPath.c_str(), disks_.disks().size(),
                fromUdev_ ? "udev" : "the kernel's uevents");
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
        apply(queue_.request(
            Request{kind, disk, flags, id, peer.pid, peer.uid, std::move(volumeUuid)}));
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
            if (!m->volumeUuid.empty()) disks_.probeUnmountedAgain();
            return enqueue(RequestKind::MountVolume, m->preferredDisk, 0, m->volumeUuid);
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
        DiskTable::Disk* disk = disks_.find(m->disk);
        int status = ENOENT;
        if (disk) {
            disk->contents = disks_.contentsOf(disk->device.id);
            status = mountDisk(disk->device.id, disk->contents.fsType, disk->device.readOnly,
                               mountRoot(), disk->mountpoint);
        }
        apply(queue_.actionDone(macos::errnoFromLinux(status)));
    } else if (auto* u = std::get_if<UnmountDisk>(&effect)) {
        DiskTable::Disk* disk = disks_.find(u->disk);
        int status = disk ? unmountDisk(disk->mountpoint, mountRoot()) : 0;
        if (status == 0 && disk) disk->mountpoint.clear();
        apply(queue_.actionDone(macos::errnoFromLinux(status)));
    } else if (auto* e = std::get_if<EjectDisk>(&effect)) {
        DiskTable::Disk* disk = disks_.find(e->wholeDisk);
        int status =
            ejectDisk(e->wholeDisk, disk && disk->device.isLoop(), disk && disk->device.removable);
        apply(queue_.actionDone(macos::errnoFromLinux(status)));
    } else if (auto* d = std::get_if<DisksEjected>(&effect)) {
        disks_.markEjected(d->wholeDisk);
    }
}

} // namespace

int Daemon::run() {
    Service service(options_);
    if (!service.setUp()) return kFailed;
    return service.run();
}

} // namespace diskarb
