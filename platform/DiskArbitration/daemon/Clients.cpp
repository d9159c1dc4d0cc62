// SPDX-License-Identifier: Apache-2.0
// The daemon's clients: their state beside the connections the message server keeps.
#include "Clients.h"

#include <Linux/ProcessImage.h>

namespace diskarb {

Clients::Clients(linuxsys::EventLoop& loop, linuxsys::UniqueFd listener, Handlers handlers)
    : handlers_(std::move(handlers)),
      server_(loop, std::move(listener),
              {[this](ClientId id, const linuxsys::PeerCredentials& peer) {
                   // The record is made on accept with ready false and both counters at 0,
                   // replacing any record left under the same id.
                   clients_[id] = Client{peer};
               },
               [this](ClientId id, std::span<const uint8_t> message) {
                   handlers_.message(id, message);
               },
               [this](ClientId id) {
                   // The record is erased before handlers_.gone runs, so the handler no longer
                   // finds this client.
                   clients_.erase(id);
                   handlers_.gone(id);
               }},
              linuxsys::ServerLimits{.maxMessage = MACH_MSG_SIZE_MAX}) {}

void Clients::send(ClientId id, const Bytes& message, bool notification) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    // Any nonzero result is treated as a client that cannot take more, and its connection is
    // closed rather than waited on.
    if (server_.send(id, message) != 0) {
        server_.disconnect(id);
        return;
    }
    // Only notifications that were actually sent are counted.
    if (notification) it->second.notificationsSent++;
}

void Clients::broadcast(const Bytes& message) {
    // Walks a snapshot of the ready ids rather than clients_ itself, since a failed send
    // disconnects a client.
    for (ClientId id : ready())
        send(id, message, true);
}

Clients::Client* Clients::find(ClientId id) {
    auto it = clients_.find(id);
    return it == clients_.end() ? nullptr : &it->second;
}

std::optional<RefusedByClient> Clients::refusal(ClientId id, int status) const {
    auto it = clients_.find(id);
    if (it == clients_.end()) return std::nullopt;
    const linuxsys::PeerCredentials& peer = it->second.peer;
    // The start time goes with the pid so that a reused pid does not name another program; an
    // unknown executable is reported as an empty string.
    auto program = linuxsys::executablePath(peer.pid, peer.startTime);
    return RefusedByClient{status, static_cast<int32_t>(peer.pid), program.value_or("")};
}

std::vector<ClientId> Clients::ready() const {
    std::vector<ClientId> ids;
    for (auto& [id, client] : clients_)
        if (client.ready) ids.push_back(id);
    return ids;
}

} // namespace diskarb
