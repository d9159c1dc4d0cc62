// SPDX-License-Identifier: Apache-2.0
// The daemon's set-up and its sources: the listening socket and its clients, the device
// events (udev's where it runs, else the kernel's uevents), the mount table's changes, the
// system bus and the signals, all on one loop.
#include "Service.h"
#include "Uevents.h"

#include <Linux/UDisks.h>
#include <Linux/UnixSocket.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskarb {
namespace {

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

} // namespace

Service::Service(const DaemonOptions& options)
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

Service::~Service() {
    clients_.reset();
    if (listening_) ::unlink(options_.socketPath.c_str());
}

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
        return kDaemonFailed;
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

void Service::afterBus() {
    bool sent = desktop_.deliver(); // an eject's second step, sent once the first is answered
    while (!decisions_.empty()) {
        auto [key, result] = decisions_.front();
        decisions_.erase(decisions_.begin());
        decided(key, result);
    }
    if (sent) bus_.process();
}

bool Service::desktopDisks() {
    return options_.useDesktopDisks && desktop_.available();
}

} // namespace diskarb
