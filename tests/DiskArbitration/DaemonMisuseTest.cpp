// SPDX-License-Identifier: Apache-2.0
// Smaller misuse of the daemon and the client library: message ids at the ends of their range
// (no overflow, no answer to what is not a reply), and a status that shows a user only its
// own clients.
#include "DaemonTestSupport.h"

#include <DiskArbitration/DiskArbitration.h>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace diskarbtest {
namespace {

using namespace diskarb;

// Each field is written with putInt after the header id; with no fields the message is just the
// header.
Bytes messageWithId(mach_msg_id_t id, std::initializer_list<uint32_t> fields = {}) {
    MessageWriter writer(id);
    for (uint32_t field : fields)
        writer.putInt(field);
    return writer.bytes();
}

TEST(MessageIds, TheEndsOfTheRangeAreNoRepliesAndReplyIdsWrap) {
    // Reply ids run from kDiskAppearedComplete + kReplyOffset up to kLast + kReplyOffset. The
    // plain notification id, the value one past the top, and the extreme ints all fall outside
    // that range.
    constexpr mach_msg_id_t kLast = kDiskWillBeChecked;
    struct Case {
        mach_msg_id_t id;
        bool reply;
    } cases[] = {{INT_MIN, false},
                 {INT_MIN + kReplyOffset, false},
                 {INT_MAX, false},
                 {kDiskAppearedComplete, false},
                 {kDiskAppearedComplete + kReplyOffset, true},
                 {kLast + kReplyOffset, true},
                 {kLast + kReplyOffset + 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isNotificationReply(c.id), c.reply) << c.id;
        // decodeAs accepts a one-field message as a NotificationReply exactly when its id is a
        // reply id.
        EXPECT_EQ(decodeAs<NotificationReply>(messageWithId(c.id, {0})).has_value(), c.reply)
            << c.id;
    }
    // The addition wraps around the 32-bit range: INT_MAX + kReplyOffset comes out as INT_MIN +
    // kReplyOffset − 1.
    EXPECT_EQ(replyId(INT_MAX), INT_MIN + kReplyOffset - 1);
    EXPECT_EQ(replyId(kUnmountPreNotify), kUnmountPreNotify + kReplyOffset);
}

TEST(MessageIds, TheClientLibraryAnswersAnyIdWithoutOverflow) {
    // INT_MAX − kReplyOffset + 1 is the smallest id whose reply id wraps.
    for (mach_msg_id_t id : {INT_MAX, INT_MIN, INT_MAX - kReplyOffset + 1}) {
        Bytes in = messageWithId(id);
        // The aligned, zeroed buffer receives the reply, and its header is read back with memcpy
        // rather than through a cast pointer.
        alignas(mach_msg_header_t) uint8_t out[1024] = {};
        EXPECT_EQ(DiskArbHandleMsg(reinterpret_cast<mach_msg_header_t*>(in.data()),
                                   reinterpret_cast<mach_msg_header_t*>(out)),
                  0);
        mach_msg_header_t reply;
        std::memcpy(&reply, out, sizeof reply);
        EXPECT_EQ(reply.msgh_id, replyId(id)) << id;
    }
}

class DaemonMisuse : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("the daemon reads uevents; a client runs as another user");
        // The directory is opened to other users because the second test runs a client as nobody.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
        daemon_ = std::make_unique<TestDaemon>(dir_.path());
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    }
    void TearDown() override { daemon_.reset(); }

    testsupport::TempDir dir_{"diskarb-misuse"};
    std::unique_ptr<TestDaemon> daemon_;
};

TEST_F(DaemonMisuse, IdsAtTheEndsOfTheRangeAreIgnoredAndTheDaemonGoesOn) {
    // A raw connection sends hand-built messages, bypassing the client library.
    linuxsys::UniqueFd raw = connectWithoutWaiting(daemon_->socket());
    ASSERT_TRUE(raw);
    for (mach_msg_id_t id : {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - kReplyOffset + 1}) {
        Bytes message = messageWithId(id, {0});
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test.
        ASSERT_GT(send(raw.get(), message.data(), message.size(), MSG_NOSIGNAL), 0);
    }
    // The daemon must still answer after the bad ids, and its log must carry no "runtime error"
    // text.
    EXPECT_FALSE(statusText(daemon_->socket()).empty()) << daemon_->log();
    EXPECT_EQ(daemon_->log().find("runtime error"), std::string::npos) << daemon_->log();
}

TEST_F(DaemonMisuse, AUserSeesOnlyItsOwnClientsAndRootSeesEveryOne) {
    Watcher rootClient(daemon_->socket());
    // Waiting for "complete" ensures root's watcher is registered before the statuses are read.
    ASSERT_TRUE(rootClient.waitFor("complete", 5s));
    // The trailing space keeps pid 12 from matching a line for pid 123.
    std::string mine = "client pid=" + std::to_string(getpid()) + " uid=0 ";

    // A status line is "client pid=P uid=U ...": the user's own shows, root's does not.
    HeldUserChild user(kNobody, [&] {
        Watcher userClient(daemon_->socket());
        if (!userClient.waitFor("complete", 5s)) return 10;
        std::string status = statusText(daemon_->socket());
        // The child runs as uid 65534, so its own client line carries that uid.
        std::string own = "client pid=" + std::to_string(getpid()) + " uid=65534 ";
        if (status.empty()) return 11;
        if (status.find(own) == std::string::npos) return 12;
        if (status.find(" uid=0 ") != std::string::npos) return 13;
        // keepOpen keeps the user's watcher registered after the child function returns, so root's
        // status below can still find a uid=65534 client.
        userClient.keepOpen(); // for root's look
        return 0;
    });
    EXPECT_EQ(user.result(), 0) << "10: not served, 11: no status, 12: its own client missing, "
                                   "13: root's client shown";
    std::string status = statusText(daemon_->socket());
    EXPECT_NE(status.find(mine), std::string::npos) << status;
    EXPECT_NE(status.find(" uid=65534 "), std::string::npos) << status;
}

} // namespace
} // namespace diskarbtest
