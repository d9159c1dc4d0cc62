// SPDX-License-Identifier: Apache-2.0
// Unix-domain SOCK_SEQPACKET sockets: listen, connect, peer credentials and SCM_RIGHTS.
#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5; older C libraries lack the name
#endif

namespace linuxsys {
namespace {

constexpr int kListenBacklog = 64;

// The address of path, or false (errno ENAMETOOLONG) when it does not fit.
bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

UniqueFd connectTo(const sockaddr_un& address) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.reset();
    return fd;
}

// The process's start time from the text of /proc/<pid>/stat: field 22, counted after the
// command name, which is in parentheses and may itself hold spaces and parentheses.
std::optional<uint64_t> startTimeFromStat(const char* text) {
    const char* end = std::strrchr(text, ')');
    if (!end) return std::nullopt;
    const char* p = end + 1;
    // Fields 3 (state) to 21 precede the start time.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (!*p) return std::nullopt;
        if (field == 22) {
            char* stop = nullptr;
            errno = 0;
            unsigned long long value = std::strtoull(p, &stop, 10);
            if (stop == p || errno != 0) return std::nullopt;
            return value;
        }
        while (*p && *p != ' ')
            ++p;
    }
    return std::nullopt;
}

// True while the process a pidfd refers to has not exited (a pidfd reads ready once it has).
bool pidfdAlive(int pidfd) {
    pollfd p = {pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

} // namespace

UniqueFd listenUnixSocket(const std::string& path, mode_t mode) {
    sockaddr_un address;
    if (!addressOf(path, address)) return UniqueFd();
    if (UniqueFd probe = connectTo(address)) {
        errno = EADDRINUSE; // someone answers: another listener is alive
        return UniqueFd();
    }
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0) {
        // Only a leftover socket is replaced, never a file of another kind.
        if (!S_ISSOCK(existing.st_mode)) {
            errno = EEXIST;
            return UniqueFd();
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), mode) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
        int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    return fd;
}

UniqueFd connectUnixSocket(const std::string& path) {
    sockaddr_un address;
    if (!addressOf(path, address)) return UniqueFd();
    return connectTo(address);
}

UniqueFd connectUnixSocket(const std::string& path,
                           std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    sockaddr_un address;
    if (!addressOf(path, address)) return UniqueFd();
    std::chrono::milliseconds pause{5};
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) return fd;
        int error = 0;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            // Completes once accepted into the listener's queue, or fails.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p = {fd.get(), POLLOUT, 0};
            int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            socklen_t length = sizeof error;
            if (ready == 1 && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            else if (ready != 1)
                error = ETIMEDOUT;
        }
        if (error == 0) {
            int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                return UniqueFd();
            return fd;
        }
        if (error != EAGAIN && error != ECONNREFUSED && error != ETIMEDOUT) {
            errno = error;
            return UniqueFd();
        }
        fd.reset();
        auto now = Clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return UniqueFd();
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

std::optional<uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0) {
        errno = ESRCH;
        return std::nullopt;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) errno = ESRCH;
        return std::nullopt;
    }
    char text[1024];
    ssize_t got = ::read(fd.get(), text, sizeof text - 1);
    if (got <= 0) {
        if (got == 0) errno = ESRCH;
        return std::nullopt;
    }
    text[got] = 0;
    auto start = startTimeFromStat(text);
    if (!start) errno = EIO;
    return start;
}

bool isSameProcess(pid_t pid, uint64_t startTime) {
    auto now = processStartTime(pid);
    return now && *now == startTime;
}

std::optional<uid_t> peerUid(int socket) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

std::optional<PeerCredentials> peerCredentials(int socket) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    if (credentials.pid <= 0) {
        errno = ESRCH; // a peer in another pid namespace, or none
        return std::nullopt;
    }
    // A pidfd names the very process that connected. Its start time read while the pidfd
    // still shows it alive cannot be a later process's that was given the same pid.
    int pidfd = -1;
    length = sizeof pidfd;
    UniqueFd held;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) held.reset(pidfd);
    auto start = processStartTime(credentials.pid);
    if (!start) return std::nullopt;
    if (held && !pidfdAlive(held.get())) {
        errno = ESRCH;
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid, *start};
}

ssize_t sendWithDescriptors(int socket, std::span<const uint8_t> message,
                            std::span<const int> descriptors, int flags) {
    iovec part = {const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<std::byte> control;
    if (!descriptors.empty()) {
        size_t bytes = descriptors.size_bytes();
        control.resize(CMSG_SPACE(bytes));
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(c), descriptors.data(), bytes);
    }
    ssize_t sent = ::sendmsg(socket, &header, flags | MSG_NOSIGNAL);
    return sent < 0 ? -errno : sent;
}

ssize_t receiveWithDescriptors(int socket, std::span<uint8_t> buffer,
                               std::vector<UniqueFd>& descriptors, size_t maxDescriptors,
                               int flags) {
    iovec part = {buffer.data(), buffer.size()};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for at least one descriptor, so that an unwanted one arrives here and is closed
    // instead of being dropped unseen.
    std::vector<std::byte> control(CMSG_SPACE(std::max<size_t>(maxDescriptors, 1) * sizeof(int)));
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    ssize_t got = ::recvmsg(socket, &header, flags | MSG_CMSG_CLOEXEC);
    if (got < 0) return -errno;
    std::vector<UniqueFd> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            received.emplace_back(fd);
        }
    }
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || received.size() > maxDescriptors)
        return -EMSGSIZE; // the descriptors that came are closed with `received`
    for (UniqueFd& fd : received)
        descriptors.push_back(std::move(fd));
    return got;
}

} // namespace linuxsys
