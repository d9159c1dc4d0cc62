// SPDX-License-Identifier: Apache-2.0
// A daemon's signals through a signalfd, and its state directory made without trusting links.
#include <Linux/DaemonProcess.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxsys {

SignalWatch::SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                         std::function<void(int)> received)
    : loop_(loop) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : signals)
        sigaddset(&mask, s);
    if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    fd_.reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) return;
    watch_ = loop_.add(fd_.get(), EPOLLIN, [this, received = std::move(received)](uint32_t) {
        signalfd_siginfo info;
        while (::read(fd_.get(), &info, sizeof info) == sizeof info)
            received(static_cast<int>(info.ssi_signo));
    });
}

SignalWatch::~SignalWatch() {
    loop_.remove(watch_);
}

int makeStateDirectory(const std::string& path) {
    if (path.empty() || path[0] != '/') return -EINVAL;
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return -errno;
    bool made = false;
    size_t start = 1;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") return -EINVAL; // names are taken as they stand
        made = ::mkdirat(dir.get(), name.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) return -errno;
        // O_NOFOLLOW: a link in place of the directory is refused (ELOOP), never followed.
        UniqueFd next(
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return -errno;
        dir = std::move(next);
    }
    struct stat status;
    if (::fstat(dir.get(), &status) != 0) return -errno;
    if (status.st_uid != ::geteuid()) return -EPERM;
    if (made) {
        // mkdir's mode went through the umask; a path descriptor cannot change modes.
        UniqueFd real(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!real || ::fchmod(real.get(), 0755) != 0) return -errno;
    } else if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        return -EPERM; // others could put things in it
    }
    return 0;
}

} // namespace linuxsys
