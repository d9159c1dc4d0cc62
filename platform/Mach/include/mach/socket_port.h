// SPDX-License-Identifier: Apache-2.0
// Ports that stand for a connection to another process: a connected Unix-domain
// SOCK_SEQPACKET socket, one message per packet. C++ only, for the frameworks that open such
// connections and the run loop that waits on them.
#pragma once
#include <Linux/UniqueFd.h>
#include <mach/port_names.h>

#include <memory>

namespace mach {

class SocketPort : public PortObject {
  public:
    explicit SocketPort(linuxsys::UniqueFd socket) : socket_(std::move(socket)) {}
    // The socket, for waiting until a message is there (poll, epoll); read it with mach_msg.
    int socket() const { return socket_.get(); }

  private:
    const linuxsys::UniqueFd socket_;
};

// A new name (one user reference) for a connected socket, which the port then owns and closes
// when the name dies. MACH_PORT_NULL (and the socket closed) when no name is left.
mach_port_name_t insertSocketPort(linuxsys::UniqueFd socket);
// The same for a socket given as a bare descriptor, which the port takes over all the same.
mach_port_name_t insertSocketPort(int socket);

// The connection of a live name; nullptr when the name is no connection.
std::shared_ptr<SocketPort> lookupSocketPort(mach_port_name_t name);

} // namespace mach
