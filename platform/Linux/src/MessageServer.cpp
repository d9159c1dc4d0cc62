// SPDX-License-Identifier: Apache-2.0
// A daemon's clients: accepting with a per-user limit and a back-off, reading one message a
// packet, sending without blocking.
#include <Linux/MessageServer.h>

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace linuxsys {
namespace {

// Messages read from one client before others get their turn.
constexpr int kReadsPerWakeup = 64;

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// On a SOCK_SEQPACKET socket recv gives 0 both at the end of the stream and for a packet of
// no bytes, which a live peer may send. It is the end only when the peer has hung up and
// nothing is left to read; an empty packet a peer sent just before hanging up is not told
// apart, and need not be: there is nobody left to answer it.
bool atEndOfStream(int fd) {
    pollfd state = {fd, POLLRDHUP, 0};
    if (::poll(&state, 1, 0) != 1 || !(state.revents & (POLLHUP | POLLRDHUP))) return false;
    int queued = 0;
    return ::ioctl(fd, SIOCINQ, &queued) != 0 || queued == 0;
}

} // namespace

MessageServer::MessageServer(EventLoop& loop, UniqueFd listener, Handlers handlers,
                             ServerLimits limits)
    : loop_(loop), listener_(std::move(listener)), handlers_(std::move(handlers)), limits_(limits),
      backoff_(loop,
               [this] {
                   paused_ = false;
                   loop_.setEvents(listenWatch_, EPOLLIN);
               }),
      buffer_(limits.maxMessage + 1) {
    assert(handlers_.connected && handlers_.message && handlers_.gone);
    refillReserve();
    if (listener_)
        listenWatch_ = loop_.add(listener_.get(), EPOLLIN, [this](uint32_t) { onListener(); });
}

MessageServer::~MessageServer() {
    loop_.remove(listenWatch_);
    for (auto& [id, connection] : connections_)
        loop_.remove(connection.watch);
}

void MessageServer::pause() {
    paused_ = true;
    loop_.setEvents(listenWatch_, 0);
    backoff_.start(limits_.acceptBackoff);
}

bool MessageServer::refillReserve() {
    while (reserve_.size() < kRootReserve) {
        UniqueFd spare(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!spare) return false;
        reserve_.push_back(std::move(spare));
    }
    return true;
}

void MessageServer::onListener() {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        bool fromReserve = false;
        if (!fd && outOfDescriptors(errno) && !reserve_.empty()) {
            // Only root may have it, and who is connecting is known only once accepted.
            reserve_.clear();
            fromReserve = true;
            fd.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        }
        if (!fd) {
            int error = errno;
            refillReserve();
            // The pending connection stays queued; try again once some may be free.
            if (outOfDescriptors(error)) pause();
            return; // EAGAIN: all taken; ECONNABORTED and the like: that one is gone
        }
        std::optional<uid_t> uid = peerUid(fd.get());
        if (!uid) {
            refillReserve();
            continue; // gone already
        }
        if (*uid != 0 && (fromReserve || !refillReserve())) {
            // Only the reserve is left, and it is root's: the user's connection is closed
            // unseen, as one over its limit is, and root's behind it is still reached.
            fd.reset();
            refillReserve();
            continue;
        }
        if (*uid != 0 && connectionsOf(*uid) >= limits_.connectionsPerUser) continue;
        std::optional<PeerCredentials> peer = peerCredentials(fd.get());
        if (!peer && *uid == 0 && outOfDescriptors(errno) && !reserve_.empty()) {
            reserve_.clear();
            peer = peerCredentials(fd.get());
        }
        if (!peer) {
            refillReserve();
            continue; // gone already, or cannot be told: not served
        }
        ClientId id = next_++;
        EventLoop::Watch watch =
            loop_.add(fd.get(), EPOLLIN, [this, id](uint32_t) { onClient(id); });
        if (watch == EventLoop::kNoWatch) {
            refillReserve();
            continue;
        }
        connections_[id] = Connection{std::move(fd), *peer, watch};
        refillReserve(); // as far as it can: whatever root's connection left free
        handlers_.connected(id, *peer);
    }
}

void MessageServer::onClient(ClientId client) {
    for (int i = 0; i < kReadsPerWakeup; ++i) {
        auto it = connections_.find(client);
        if (it == connections_.end()) return; // disconnected by a handler
        // With MSG_TRUNC the whole packet is taken off the queue and its real length is
        // returned even when it did not fit; the buffer holds one byte more than a message
        // may have, so a longer packet is told apart even where the length is not reported.
        ssize_t got =
            ::recv(it->second.fd.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got < 0 || (got == 0 && atEndOfStream(it->second.fd.get()))) {
            disconnect(client);
            return;
        }
        if (static_cast<size_t>(got) > limits_.maxMessage) {
            if (handlers_.oversized) handlers_.oversized(client);
            continue;
        }
        handlers_.message(client, std::span<const uint8_t>(buffer_.data(), size_t(got)));
    }
}

int MessageServer::send(ClientId client, std::span<const uint8_t> message,
                        std::span<const int> descriptors) {
    auto it = connections_.find(client);
    if (it == connections_.end()) return -ENOTCONN;
    ssize_t sent = sendWithDescriptors(it->second.fd.get(), message, descriptors, MSG_DONTWAIT);
    return sent < 0 ? static_cast<int>(sent) : 0;
}

void MessageServer::disconnect(ClientId client) {
    auto it = connections_.find(client);
    if (it == connections_.end()) return;
    loop_.remove(it->second.watch);
    connections_.erase(it);
    refillReserve();
    handlers_.gone(client);
}

const PeerCredentials* MessageServer::peer(ClientId client) const {
    auto it = connections_.find(client);
    return it == connections_.end() ? nullptr : &it->second.peer;
}

size_t MessageServer::connectionsOf(uid_t uid) const {
    size_t count = 0;
    for (auto& [id, connection] : connections_)
        if (connection.peer.uid == uid) ++count;
    return count;
}

} // namespace linuxsys
