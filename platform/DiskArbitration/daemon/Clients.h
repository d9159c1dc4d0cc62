// SPDX-License-Identifier: Apache-2.0
// The daemon's clients on the message server: who each is, whether it has asked for
// notifications yet (ready), and how many notifications went to it and replies came back.
#pragma once
#include "Messages.h"
#include "OperationQueue.h"

#include <Linux/EventLoop.h>
#include <Linux/MessageServer.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace diskarb {

class Clients {
  public:
    struct Client {
        linuxsys::PeerCredentials peer;
        bool ready = false;
        uint64_t notificationsSent = 0;
        uint64_t repliesReceived = 0;
    };
    struct Handlers {
        std::function<void(ClientId, Received)> message;
        std::function<void(ClientId)> gone;
    };

    Clients(linuxsys::EventLoop& loop, linuxsys::UniqueFd listener, Handlers handlers);
    bool valid() const { return server_.valid(); }

    // Sends without waiting; a client that does not read its messages is not waited for but
    // dropped (handlers.gone is called).
    void send(ClientId id, const Bytes& message, bool notification = false);
    // Sends a notification to every ready client.
    void broadcast(const Bytes& message);

    Client* find(ClientId id);
    // What the requester of a refused request is told of the client that refused it: its
    // process and its executable (checked to be still that process); nothing when it is gone.
    std::optional<RefusedByClient> refusal(ClientId id, int status) const;
    std::vector<ClientId> ready() const;
    const std::map<ClientId, Client>& all() const { return clients_; }

  private:
    Handlers handlers_;
    std::map<ClientId, Client> clients_;
    linuxsys::MessageServer server_;
};

} // namespace diskarb
