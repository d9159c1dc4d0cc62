// SPDX-License-Identifier: Apache-2.0
// The clients of a daemon: accepts connections on a listening SOCK_SEQPACKET socket, knows
// who each peer is, and hands over each message (one packet) as it comes. It knows nothing of
// what the messages mean. A packet of no bytes is a message like any other (an empty one,
// which the handler will find malformed), not the end of the connection.
//
// Limits, so that one user cannot starve the daemon of descriptors:
//  - at most ServerLimits::connectionsPerUser (32 by default) connections of one uid at a
//    time; root is not limited. A connection over the limit is closed at once, unseen.
//  - a packet longer than ServerLimits::maxMessage is read whole and thrown away, never
//    handed over; handlers.oversized, when given, is told so that the daemon can answer
//    instead of leaving the client to wait. The connection stays.
//  - when the process or the system runs out of descriptors (EMFILE, ENFILE), the listener
//    is left alone for ServerLimits::acceptBackoff instead of being retried in a busy loop.
//  - a few descriptors are held in reserve for root (kRootReserve): however many the users
//    hold, root's connection is accepted and its credentials read. A user's connection is
//    accepted only while the reserve is whole; one that could be accepted only from the
//    reserve is closed at once.
#pragma once
#include <Linux/EventLoop.h>
#include <Linux/UniqueFd.h>
#include <Linux/UnixSocket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace linuxsys {

// Descriptors kept for root's connections: one for the connection, and what reading its peer's
// credentials opens for a moment (a pidfd, /proc/PID/stat), with one to spare.
inline constexpr size_t kRootReserve = 4;

struct ServerLimits {
    size_t maxMessage = 64 * 1024;
    size_t connectionsPerUser = 32;
    std::chrono::milliseconds acceptBackoff{100};
};

class MessageServer {
  public:
    // Names one connection for the life of the server; never reused.
    using ClientId = uint64_t;
    struct Handlers {
        std::function<void(ClientId, const PeerCredentials&)> connected;
        std::function<void(ClientId, std::span<const uint8_t>)> message;
        // The connection is closed: by the peer, or by disconnect().
        std::function<void(ClientId)> gone;
        // Optional: the client sent a packet longer than ServerLimits::maxMessage (it was
        // consumed and not passed to message). May send to the client or disconnect it.
        std::function<void(ClientId)> oversized{};
    };

    // Serves the clients of listener (a non-blocking listening socket) on loop. Check
    // valid() afterwards.
    MessageServer(EventLoop& loop, UniqueFd listener, Handlers handlers, ServerLimits limits = {});
    ~MessageServer();
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;
    bool valid() const { return listenWatch_ != EventLoop::kNoWatch && backoff_.valid(); }

    // Sends one message without waiting; 0, or a negative errno (-ENOTCONN for no such
    // client, -EAGAIN when its socket buffer is full). Descriptors go along with it
    // (SCM_RIGHTS) and stay the caller's.
    int send(ClientId client, std::span<const uint8_t> message,
             std::span<const int> descriptors = {});
    // Closes a connection; handlers.gone is called for it.
    void disconnect(ClientId client);

    // The peer of a connection, as it was when it connected; nullptr for no such client.
    const PeerCredentials* peer(ClientId client) const;
    size_t connectionsOf(uid_t uid) const;
    // True while accepting is paused for want of descriptors.
    bool acceptPaused() const { return paused_; }

  private:
    struct Connection {
        UniqueFd fd;
        PeerCredentials peer;
        EventLoop::Watch watch;
    };
    void onListener();
    void onClient(ClientId client);
    // Leaves the listener alone for a while: no descriptor is free.
    void pause();
    // Opens descriptors into the reserve until it is whole; whether it is.
    bool refillReserve();

    EventLoop& loop_;
    UniqueFd listener_;
    Handlers handlers_;
    ServerLimits limits_;
    EventLoop::Watch listenWatch_ = EventLoop::kNoWatch;
    Timer backoff_;
    bool paused_ = false;
    std::map<ClientId, Connection> connections_;
    ClientId next_ = 1;
    std::vector<uint8_t> buffer_;
    std::vector<UniqueFd> reserve_;
};

} // namespace linuxsys
