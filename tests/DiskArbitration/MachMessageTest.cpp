// SPDX-License-Identifier: Apache-2.0
// Mach messages between two ends of a SOCK_SEQPACKET connection: whole, in order, bounded.
#include <gtest/gtest.h>
#include <mach/mach.h>
#include <mach/message.h>
#include <mach/socket_port.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Each test builds one of these: the two ports come from the ends of one SOCK_SEQPACKET
// socketpair, a type that keeps record boundaries, so every send reaches the peer as a single
// record. SOCK_CLOEXEC keeps the descriptors out of any program the test process executes.
struct Connection {
    mach_port_t a = MACH_PORT_NULL, b = MACH_PORT_NULL;
    Connection() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        a = mach::insertSocketPort(fds[0]);
        b = mach::insertSocketPort(fds[1]);
    }
    // BadSendsAndAClosedPeer releases a itself and then sets it to MACH_PORT_NULL, so this call is
    // then given the null name rather than one already released.
    ~Connection() {
        mach_port_deallocate(mach_task_self(), a);
        mach_port_deallocate(mach_task_self(), b);
    }
};

// The whole buffer is first filled with the low byte of id, and only the header is then
// overwritten. So the body is recognisable: id 2 with size 4096 leaves every byte after the header
// equal to 2. The size must be at least sizeof(mach_msg_header_t), or the header write runs past
// the buffer. msgh_size is the whole buffer. The local port stays null from the zeroed header, and
// callers set the remote port themselves.
std::vector<uint8_t> message(mach_msg_id_t id, size_t size, bool wantsReply) {
    std::vector<uint8_t> bytes(size, static_cast<uint8_t>(id));
    auto* h = reinterpret_cast<mach_msg_header_t*>(bytes.data());
    *h = {};
    h->msgh_bits =
        MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, wantsReply ? MACH_MSG_TYPE_MAKE_SEND_ONCE : 0);
    h->msgh_size = static_cast<mach_msg_size_t>(size);
    h->msgh_id = id;
    return bytes;
}

// MACH_RCV_TIMEOUT with 1000 ms turns an empty queue into MACH_RCV_TIMED_OUT instead of a hang.
// extra lets a caller add MACH_RCV_LARGE.
mach_msg_return_t receive(mach_port_t port, std::vector<uint8_t>& buffer,
                          mach_msg_option_t extra = 0) {
    return mach_msg(reinterpret_cast<mach_msg_header_t*>(buffer.data()),
                    MACH_RCV_MSG | MACH_RCV_TIMEOUT | extra, 0,
                    static_cast<mach_msg_size_t>(buffer.size()), port, 1000, MACH_PORT_NULL);
}

} // namespace

TEST(MachMessage, MessagesArriveWholeAndInOrderNeverMerged) {
    Connection c;
    // A 4096-byte message sits between two small ones, so two records merged or one split would
    // show up as a wrong id or size.
    for (auto [id, size] : {std::pair{1, 24}, {2, 4096}, {3, 28}}) {
        auto m = message(id, size, false);
        reinterpret_cast<mach_msg_header_t*>(m.data())->msgh_remote_port = c.a;
        ASSERT_EQ(mach_msg_send(reinterpret_cast<mach_msg_header_t*>(m.data())), MACH_MSG_SUCCESS);
    }
    // 8192 bytes is larger than the biggest message (4096), so each one fits whole.
    std::vector<uint8_t> buffer(8192);
    auto* h = reinterpret_cast<mach_msg_header_t*>(buffer.data());
    for (auto [id, size] : {std::pair{1, 24}, {2, 4096}, {3, 28}}) {
        ASSERT_EQ(receive(c.b, buffer), MACH_MSG_SUCCESS);
        EXPECT_EQ(h->msgh_id, id);
        EXPECT_EQ(h->msgh_size, static_cast<mach_msg_size_t>(size));
        EXPECT_EQ(h->msgh_local_port, c.b);
        EXPECT_EQ(h->msgh_remote_port, MACH_PORT_NULL) << "no reply port was given";
    }
    EXPECT_EQ(receive(c.b, buffer), MACH_RCV_TIMED_OUT);
}

TEST(MachMessage, AReplyGoesBackOverTheSameConnection) {
    Connection c;
    auto request = message(7, 32, true);
    reinterpret_cast<mach_msg_header_t*>(request.data())->msgh_remote_port = c.a;
    ASSERT_EQ(mach_msg_send(reinterpret_cast<mach_msg_header_t*>(request.data())),
              MACH_MSG_SUCCESS);
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(receive(c.b, buffer), MACH_MSG_SUCCESS);
    auto* h = reinterpret_cast<mach_msg_header_t*>(buffer.data());
    // The reply port a request arrives with is the receiving end itself, so a send to it crosses
    // back to c.a.
    ASSERT_EQ(h->msgh_remote_port, c.b);
    auto reply = message(107, 24, false);
    reinterpret_cast<mach_msg_header_t*>(reply.data())->msgh_remote_port = h->msgh_remote_port;
    ASSERT_EQ(mach_msg_send(reinterpret_cast<mach_msg_header_t*>(reply.data())), MACH_MSG_SUCCESS);
    ASSERT_EQ(receive(c.a, buffer), MACH_MSG_SUCCESS);
    EXPECT_EQ(h->msgh_id, 107);
}

TEST(MachMessage, TooLargeStaysQueuedWithItsSizeWhenAskedElseIsDropped) {
    Connection c;
    for (int id : {1, 2}) {
        auto m = message(id, 512, false);
        reinterpret_cast<mach_msg_header_t*>(m.data())->msgh_remote_port = c.a;
        ASSERT_EQ(mach_msg_send(reinterpret_cast<mach_msg_header_t*>(m.data())), MACH_MSG_SUCCESS);
    }
    std::vector<uint8_t> small(64), large(1024);
    // With MACH_RCV_LARGE, a buffer that is too small gets only the needed size (512) and the
    // message stays queued. The next receive, with 1024 bytes, therefore gets id 1.
    ASSERT_EQ(receive(c.b, small, MACH_RCV_LARGE), MACH_RCV_TOO_LARGE);
    EXPECT_EQ(reinterpret_cast<mach_msg_header_t*>(small.data())->msgh_size, 512u);
    ASSERT_EQ(receive(c.b, large), MACH_MSG_SUCCESS);
    EXPECT_EQ(reinterpret_cast<mach_msg_header_t*>(large.data())->msgh_id, 1);
    // Without MACH_RCV_LARGE, message 2 is reported as too large and is not kept, so the queue is
    // empty afterwards.
    EXPECT_EQ(receive(c.b, small), MACH_RCV_TOO_LARGE); // dropped
    EXPECT_EQ(receive(c.b, large), MACH_RCV_TIMED_OUT);
}

TEST(MachMessage, BadSendsAndAClosedPeer) {
    Connection c;
    auto m = message(1, 24, false);
    auto* h = reinterpret_cast<mach_msg_header_t*>(m.data());
    // 0xdead is a name this task does not hold.
    h->msgh_remote_port = 0xdead;
    EXPECT_EQ(mach_msg_send(h), MACH_SEND_INVALID_DEST);
    h->msgh_remote_port = c.a;
    // 8 bytes is less than a header.
    h->msgh_size = 8;
    EXPECT_EQ(mach_msg_send(h), MACH_SEND_MSG_TOO_SMALL);
    h->msgh_size = MACH_MSG_SIZE_MAX + 4;
    EXPECT_EQ(mach_msg_send(h), MACH_SEND_MSG_TOO_SMALL);
    // Once the peer's port is released, receiving on b reports the death of the port instead of
    // timing out.
    mach_port_deallocate(mach_task_self(), c.a);
    c.a = MACH_PORT_NULL;
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(receive(c.b, buffer), MACH_RCV_PORT_DIED);
    EXPECT_EQ(receive(0xdead, buffer), MACH_RCV_INVALID_NAME);
}
