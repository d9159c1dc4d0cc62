// SPDX-License-Identifier: Apache-2.0
// A socket port owns its connection: the socket closes when the name's last reference goes,
// and stays open while a call in progress still holds the port.
#include <Linux/UniqueFd.h>
#include <mach/mach.h>
#include <mach/socket_port.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(SocketPort, TheSocketLivesAsLongAsThePort) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    linuxsys::UniqueFd peer(fds[1]);
    mach_port_name_t name = mach::insertSocketPort(linuxsys::UniqueFd(fds[0]));
    ASSERT_TRUE(MACH_PORT_VALID(name));
    auto port = mach::lookupSocketPort(name);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->socket(), fds[0]);

    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_EQ(mach::lookupSocketPort(name), nullptr);
    EXPECT_TRUE(isOpen(fds[0])) << "held by the call in progress";
    port.reset();
    EXPECT_FALSE(isOpen(fds[0]));
}

} // namespace
