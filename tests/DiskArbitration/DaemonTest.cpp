// SPDX-License-Identifier: Apache-2.0
// The daemon's protocol through the client library, without disks of our own: start-up list,
// status, requests for disks it does not have, a malformed request, a second daemon on the
// same socket, and a client library with no daemon.
#include "Messages.h"

#include <CoreFoundation/CoreFoundation.h>
#include <DiskArbitration/DiskArbitration.h>
#include <Linux/UnixSocket.h>
#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::TempDir;

class Daemon : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without root the test is skipped before the environment variable is set or the daemon is
        // started, so TearDown finds no daemon to stop.
        SKIP_UNLESS_ROOT("the daemon reads uevents");
        // The client library's calls in every test then go to this fixture's socket rather than
        // any other daemon's.
        setenv("QUINTAVER_DISKARB_SOCKET", socket_.c_str(), 1);
        // The daemon's two output streams go to files in dir_, so that daemonOutput() can append
        // them to a failure message.
        daemon_.emplace(DISKARBITRATIOND, daemonArguments(),
                        ChildOptions{.environment = {},
                                     .standardError = dir_.file("daemon.err"),
                                     .standardOutput = dir_.file("daemon.out")});
        ASSERT_TRUE(daemon_->started());
        char status[64];
        bool answering = false;
        // The daemon may not have made its socket yet when started() returns, so the status
        // request is retried every 10 ms, up to 400 times (about 4 s).
        for (int i = 0; i < 400 && !answering; ++i) {
            answering = DiskArbCopyStatus_auto(status, sizeof status) == 0;
            if (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(answering) << "the daemon does not answer: " << daemonOutput();
    }
    void TearDown() override {
        // A skipped test or a daemon that never started leaves nothing to signal or wait for.
        if (!daemon_ || !daemon_->started()) return;
        daemon_->signal(SIGTERM);
        std::optional<int> status = daemon_->wait();
        ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "clean exit on SIGTERM: " << daemonOutput();
        // A SIGTERM exit is expected to be status 0 and to leave the socket file removed.
        EXPECT_FALSE(std::filesystem::exists(socket_)) << "the socket is removed";
    }

    // A daemon's argv for this test's socket and state directory.
    std::vector<std::string> daemonArguments() const {
        return {DISKARBITRATIOND,
                "--socket",
                socket_,
                "--state-dir",
                dir_.file("state"),
                "--media-root",
                dir_.file("state/media"),
                "--disk-service",
                "none"};
    }
    std::string daemonOutput() const {
        // Standard output comes first, then standard error.
        return readFile(dir_.file("daemon.out")) + readFile(dir_.file("daemon.err"));
    }

    // Declaration order matters: socket_ is initialised from dir_.file(), so dir_ must come first.
    TempDir dir_{"diskarb-test"};
    std::string socket_ = dir_.file("daemon.sock");
    // Held in an optional so that the daemon is made only in SetUp, after the root check.
    std::optional<ChildProcess> daemon_;
};

// File-scope state written by the callbacks below; the library takes plain function pointers, so
// nothing else can reach the test.
int completeType = 0;
int disksListed = 0;
// Counts each disk-appeared-complete callback; the disk's details are ignored.
void listed(char*, unsigned, char*, char*, char*, unsigned, double, char*, char*) {
    ++disksListed;
}
void complete(int type) {
    completeType = type;
    // Stopping the current run loop makes CFRunLoopRunInMode return kCFRunLoopRunStopped, which
    // the test checks.
    CFRunLoopStop(CFRunLoopGetCurrent());
}
// DiskArbHandleMsg fills this buffer with the reply to each message; replies counts only the
// replies whose send succeeded.
char reply[1024];
int replies = 0;
void handle(CFMachPortRef, void* msg, CFIndex, void*) {
    DiskArbHandleMsg(static_cast<mach_msg_header_t*>(msg),
                     reinterpret_cast<mach_msg_header_t*>(reply));
    if (mach_msg_send(reinterpret_cast<mach_msg_header_t*>(reply)) == MACH_MSG_SUCCESS) ++replies;
}

} // namespace

// The client starts, registers its callbacks and marks itself ready; the run loop then serves
// messages for at most 10 s until the completion callback stops it. Each listed disk and the
// completion itself get one reply, so replies is disksListed + 1 (one reply with no disks). The
// status line must then show this pid as uid 0 with notifications and replies both equal to that
// count.
TEST_F(Daemon, AReadyClientGetsTheDiskListThenTypeTwentyFiveAndAnswersEach) {
    mach_port_t port;
    ASSERT_EQ(DiskArbStart(&port), 0);
    DiskArbAddCallbackHandler(kDA_DISK_APPEARED_COMPLETE, reinterpret_cast<void*>(listed), 1);
    DiskArbRegisterCallback_NotificationComplete(complete);
    DiskArbUpdateClientFlags();
    // Wrapping the port makes each message arriving on it call handle() on this thread's run loop.
    CFMachPortRef machPort = CFMachPortCreateWithPort(nullptr, port, handle, nullptr, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, machPort, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
    EXPECT_EQ(completeType, kDiskArbCompletedDiskAppeared);
    EXPECT_EQ(replies, disksListed + 1);
    char status[4096];
    ASSERT_EQ(DiskArbCopyStatus_auto(status, sizeof status), 0);
    std::string expected = "client pid=" + std::to_string(getpid()) +
                           " uid=0 notifications=" + std::to_string(replies) +
                           " replies=" + std::to_string(replies);
    EXPECT_NE(std::string(status).find(expected), std::string::npos) << status;
    // The port is invalidated before the run loop source and the port are released.
    CFMachPortInvalidate(machPort);
    CFRelease(source);
    CFRelease(machPort);
}

TEST_F(Daemon, RequestsForDisksItDoesNotHaveFail) {
    // Unknown names, including a path-like "../etc", are answered ENOENT, while a null name gives
    // -1.
    EXPECT_EQ(DiskArbRequestMount_auto("nosuchdisk"), ENOENT);
    EXPECT_EQ(DiskArbUnmountRequest_auto("nosuchdisk", 0), ENOENT);
    EXPECT_EQ(DiskArbEjectRequest_auto("../etc", 0), ENOENT);
    EXPECT_EQ(DiskArbRequestMount_auto(nullptr), -1);
    // A null, empty or unknown preferred disk each give ENOENT for a UUID that no disk has.
    for (const char* preferred : {static_cast<const char*>(nullptr), "", "nosuchdisk"})
        EXPECT_EQ(
            DiskArbRequestMountVolume_auto("5e0c2b1a-0000-4000-8000-000000000000", preferred, 5000),
            ENOENT)
            << (preferred ? preferred : "(null)");
    EXPECT_EQ(DiskArbRequestMountVolume_auto("", nullptr, 5000), -1);
    EXPECT_EQ(DiskArbRequestMountVolume_auto(nullptr, "loop0", 5000), -1);
    // The buffer starts as "x" so that the empty result shows the failed call cleared it.
    char uuid[64] = "x";
    EXPECT_EQ(DiskArbCopyVolumeUUID_auto("nosuchdisk", uuid, sizeof uuid, 5000), ENOENT);
    EXPECT_STREQ(uuid, "");
    EXPECT_EQ(DiskArbCopyVolumeUUID_auto(nullptr, uuid, sizeof uuid, 5000), -1);
    EXPECT_EQ(DiskArbCopyVolumeUUID_auto("loop0", nullptr, 0, 5000), -1);
}

TEST_F(Daemon, AMalformedRequestIsAnsweredEinvalAndASecondDaemonDoesNotStart) {
    // A raw connection bypasses the client library, so a message it would never build can be sent.
    linuxsys::UniqueFd raw = linuxsys::connectUnixSocket(socket_);
    ASSERT_TRUE(raw);
    diskarb::Bytes request = diskarb::encode(diskarb::RequestMount{"loop0"});
    // The extra byte makes an otherwise valid mount request malformed; the daemon must still
    // answer, with a RequestResult of EINVAL, rather than drop the connection.
    request.push_back(0); // one byte too many
    ASSERT_GT(send(raw.get(), request.data(), request.size(), 0), 0);
    pollfd ready = {raw.get(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    uint8_t answer[256];
    ssize_t got = recv(raw.get(), answer, sizeof answer, 0);
    ASSERT_GT(got, 0);
    auto result = diskarb::decodeAs<diskarb::RequestResult>({answer, size_t(got)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, EINVAL);

    // The same arguments name the same socket, so this daemon must exit 1 while the first listens,
    // and the first must keep answering afterwards.
    ChildProcess second(DISKARBITRATIOND, daemonArguments()); // its complaint goes to /dev/null
    ASSERT_TRUE(second.started());
    std::optional<int> status = second.wait();
    ASSERT_TRUE(status.has_value()) << "the second daemon does not give up";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "another daemon listens";
    char text[64];
    EXPECT_EQ(DiskArbCopyStatus_auto(text, sizeof text), 0) << "the first still answers";
}

// A daemon that takes the request and never answers: the mount of a volume gives up at its
// bound.
TEST(DaemonAbsent, AMountOfAVolumeWaitsNoLongerThanItsBound) {
    // Nothing accepts on this listener: the connection sits in its queue and the request is never
    // answered, so only the call's 300 ms bound can end it, checked to take at least 300 ms and
    // under 5 s.
    testsupport::TempDir dir("diskarb-silent");
    std::string socket = dir.file("silent.sock");
    linuxsys::UniqueFd listener = linuxsys::listenUnixSocket(socket, 0600);
    ASSERT_TRUE(listener);
    setenv("QUINTAVER_DISKARB_SOCKET", socket.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DiskArbRequestMountVolume_auto("5e0c2b1a-0000-4000-8000-000000000000", nullptr, 300),
              -1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Unset so that later tests in the same process do not inherit the silent socket.
    unsetenv("QUINTAVER_DISKARB_SOCKET");
}

TEST(DaemonAbsent, StartAndRequestsFailWithoutADaemon) {
    // A socket under a directory that does not exist cannot be connected to, so the start gives
    // kDiskArbServiceUnavailable and a request gives -1.
    setenv("QUINTAVER_DISKARB_SOCKET", "/nonexistent/diskarb.sock", 1);
    mach_port_t port = MACH_PORT_NULL;
    EXPECT_EQ(DiskArbStart(&port), kDiskArbServiceUnavailable);
    EXPECT_EQ(DiskArbRequestMount_auto("loop0"), -1);
    unsetenv("QUINTAVER_DISKARB_SOCKET");
}
