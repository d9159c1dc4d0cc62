// SPDX-License-Identifier: Apache-2.0
// The daemon skeleton of the Linux layer: the message server's per-user limit, its dropping
// of oversized packets (told to a handler when there is one), empty packets told apart from
// the end of a stream, and its back-off when descriptors run out; timers on the loop; the
// state directory made without trusting links.
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/MessageServer.h>
#include <Linux/UnixSocket.h>

#include <TestSupport/TestSupport.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using linuxsys::EventLoop;
using linuxsys::MessageServer;
using linuxsys::ServerLimits;
using linuxsys::UniqueFd;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

class DaemonLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        // The unprivileged clients of some tests must reach the socket.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        path_ = (dir_ / "d.sock").string();
    }

    // A server on loop_ that records what it sees.
    std::unique_ptr<MessageServer> serve(ServerLimits limits) {
        UniqueFd listener = linuxsys::listenUnixSocket(path_, 0666);
        EXPECT_TRUE(listener) << strerror(errno);
        auto server = std::make_unique<MessageServer>(
            loop_, std::move(listener),
            MessageServer::Handlers{
                [this](MessageServer::ClientId, const linuxsys::PeerCredentials& peer) {
                    connectedUids_.push_back(peer.uid);
                },
                [this](MessageServer::ClientId, std::span<const uint8_t> message) {
                    messages_.emplace_back(message.begin(), message.end());
                    if (stopOnMessage_ || (stopWhen_ && stopWhen_())) loop_.stop();
                },
                [this](MessageServer::ClientId) { ++gone_; },
                hearOversized_ ? std::function<void(MessageServer::ClientId)>(
                                     [this](MessageServer::ClientId client) {
                                         oversized_.push_back(client);
                                         if (onOversized_) onOversized_(client);
                                         if (stopWhen_ && stopWhen_()) loop_.stop();
                                     })
                               : nullptr},
            limits);
        EXPECT_TRUE(server->valid());
        return server;
    }
    // Runs the loop until stopped, or for at most `limit`.
    void runFor(std::chrono::milliseconds limit) {
        linuxsys::Timer deadline(loop_, [this] { loop_.stop(); });
        deadline.start(limit);
        EXPECT_EQ(loop_.run(), 0);
    }

    testsupport::TempDir temp_{"linux-daemon"};
    std::filesystem::path dir_;
    std::string path_;
    EventLoop loop_;
    std::vector<uid_t> connectedUids_;
    std::vector<std::vector<uint8_t>> messages_;
    int gone_ = 0;
    bool stopOnMessage_ = false;
    // Set before serve(): an oversized handler that records the client and calls onOversized_.
    bool hearOversized_ = false;
    std::vector<MessageServer::ClientId> oversized_;
    std::function<void(MessageServer::ClientId)> onOversized_;
    std::function<bool()> stopWhen_; // checked after each message and oversized packet
};

// True when the server has closed the connection (end of stream) within a short while.
bool closedByServer(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) != 1) return false;
    char byte;
    // End of stream, or a reset when what it sent was still unread.
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(DaemonLoop, AUserOverTheConnectionLimitIsClosedAtOnceButRootIsNotLimited) {
    SKIP_UNLESS_ROOT("to connect as another user");
    auto server = serve(ServerLimits{.maxMessage = 64, .connectionsPerUser = 3});
    std::vector<UniqueFd> rootConnections;
    for (int i = 0; i < 5; ++i)
        rootConnections.push_back(linuxsys::connectUnixSocket(path_));

    pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
        std::vector<UniqueFd> mine;
        for (int i = 0; i < 5; ++i) {
            mine.push_back(linuxsys::connectUnixSocket(path_));
            if (!mine.back()) _exit(101);
            uint8_t byte = static_cast<uint8_t>(i);
            send(mine.back().get(), &byte, 1, MSG_NOSIGNAL);
        }
        int open = 0;
        for (UniqueFd& fd : mine)
            open += closedByServer(fd.get()) ? 0 : 1;
        _exit(open);
    }
    // The loop stops when the child has gone (its pidfd reads ready).
    UniqueFd childExit(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    ASSERT_TRUE(childExit);
    loop_.add(childExit.get(), EPOLLIN, [this](uint32_t) { loop_.stop(); });
    runFor(10s);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "three of the five stay open";
    EXPECT_EQ(server->connectionsOf(0), 5u) << "root is not limited";
    EXPECT_EQ(std::count(connectedUids_.begin(), connectedUids_.end(), kNobody), 3);
    EXPECT_EQ(messages_.size(), 3u) << "the closed ones are never read";
    EXPECT_EQ(gone_, 3) << "the three accepted went when the child exited";
    EXPECT_EQ(server->connectionsOf(kNobody), 0u);
}

TEST_F(DaemonLoop, AnOversizedPacketIsDroppedAndTheConnectionKept) {
    auto server = serve(ServerLimits{.maxMessage = 64});
    UniqueFd client = linuxsys::connectUnixSocket(path_);
    std::vector<uint8_t> big(65, 'b'), exact(64, 'e');
    ASSERT_EQ(send(client.get(), big.data(), big.size(), 0), 65);
    ASSERT_EQ(send(client.get(), exact.data(), exact.size(), 0), 64);
    stopOnMessage_ = true;
    runFor(5s);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], exact);
    EXPECT_EQ(gone_, 0);
    EXPECT_FALSE(closedByServer(client.get()));
}

TEST_F(DaemonLoop, AnOversizedPacketIsToldToItsHandlerWithTheSenderAndTheLimitItselfIsDelivered) {
    hearOversized_ = true;
    const size_t limit = ServerLimits{}.maxMessage;
    std::unique_ptr<MessageServer> server = serve(ServerLimits{});
    UniqueFd sender = linuxsys::connectUnixSocket(path_);
    UniqueFd bystander = linuxsys::connectUnixSocket(path_);
    ASSERT_TRUE(sender && bystander);
    std::vector<uint8_t> over(limit + 1, 'o'), exact(limit, 'e');
    exact.back() = 'z'; // the last byte of the limit arrives too
    const std::vector<uint8_t> small = {'s'};
    ASSERT_EQ(send(sender.get(), over.data(), over.size(), 0), ssize_t(over.size()));
    ASSERT_EQ(send(sender.get(), exact.data(), exact.size(), 0), ssize_t(exact.size()));
    ASSERT_EQ(send(bystander.get(), small.data(), small.size(), 0), 1);
    stopWhen_ = [this] { return oversized_.size() == 1 && messages_.size() == 2; };
    runFor(5s);

    ASSERT_EQ(oversized_.size(), 1u);
    ASSERT_EQ(messages_.size(), 2u) << "the oversized packet is no message";
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), exact), 1)
        << "a message of exactly the limit is delivered whole";
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), small), 1);
    EXPECT_EQ(gone_, 0);
    // The handler named the sender: an answer to it reaches the sender and nobody else.
    const uint8_t answer[] = {'!'};
    ASSERT_EQ(server->send(oversized_[0], answer), 0);
    pollfd ready = {sender.get(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    uint8_t got = 0;
    EXPECT_EQ(recv(sender.get(), &got, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(got, '!');
    EXPECT_EQ(recv(bystander.get(), &got, 1, MSG_DONTWAIT), -1) << "nothing for the bystander";
}

TEST_F(DaemonLoop, AnOversizedHandlerMayDisconnectTheSender) {
    hearOversized_ = true;
    std::unique_ptr<MessageServer> server = serve(ServerLimits{.maxMessage = 64});
    onOversized_ = [&](MessageServer::ClientId client) { server->disconnect(client); };
    UniqueFd client = linuxsys::connectUnixSocket(path_);
    ASSERT_TRUE(client);
    std::vector<uint8_t> big(65, 'b'), after(8, 'a');
    ASSERT_EQ(send(client.get(), big.data(), big.size(), 0), 65);
    ASSERT_EQ(send(client.get(), after.data(), after.size(), 0), 8);
    runFor(300ms);
    EXPECT_EQ(oversized_.size(), 1u);
    EXPECT_TRUE(messages_.empty()) << "nothing is read from a connection once it is closed";
    EXPECT_EQ(gone_, 1);
    EXPECT_TRUE(closedByServer(client.get()));
}

TEST_F(DaemonLoop, AnEmptyPacketIsAnEmptyMessageAndOnlyTheEndOfStreamDisconnects) {
    auto server = serve(ServerLimits{});
    // One client stays; the other hangs up with a packet still unread after its empty one.
    UniqueFd staying = linuxsys::connectUnixSocket(path_);
    UniqueFd leaving = linuxsys::connectUnixSocket(path_);
    ASSERT_TRUE(staying && leaving);
    const std::vector<uint8_t> last = {'n'};
    ASSERT_EQ(send(staying.get(), nullptr, 0, 0), 0);
    ASSERT_EQ(send(leaving.get(), nullptr, 0, 0), 0);
    ASSERT_EQ(send(leaving.get(), last.data(), last.size(), 0), 1);
    leaving.reset();
    runFor(500ms);
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), std::vector<uint8_t>{}), 2)
        << "each empty packet is an empty message";
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), last), 1);
    EXPECT_EQ(gone_, 1) << "only the end of the stream disconnects";
    EXPECT_FALSE(closedByServer(staying.get()));
}

// A connection made with the effective uid of `uid` (SO_PEERCRED names it), by root.
UniqueFd connectAs(uid_t uid, const std::string& path) {
    if (seteuid(uid) != 0) return UniqueFd();
    UniqueFd fd = linuxsys::connectUnixSocket(path);
    if (seteuid(0) != 0) std::abort();
    return fd;
}

// Runs in a child whose descriptor limit is down to what it holds: accepting fails with
// EMFILE until the limit is raised again, but for the few descriptors kept for root. Returns
// the exit status to report.
int acceptWithoutDescriptors(UniqueFd listener, const std::string& path) {
    EventLoop loop;
    int rootServed = 0, usersBeforeRaise = 0, usersAfterRaise = 0;
    bool limitRaised = false;
    UniqueFd later;
    MessageServer server(loop, std::move(listener),
                         {[&](MessageServer::ClientId, const linuxsys::PeerCredentials& peer) {
                              if (peer.uid == 0)
                                  ++rootServed;
                              else
                                  ++(limitRaised ? usersAfterRaise : usersBeforeRaise);
                              if (peer.uid != 0) loop.stop();
                          },
                          [](MessageServer::ClientId, std::span<const uint8_t>) {},
                          [](MessageServer::ClientId) {}},
                         ServerLimits{.acceptBackoff = 50ms});
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    linuxsys::Timer raise(loop, [&] {
        setrlimit(RLIMIT_NOFILE, &saved);
        limitRaised = true;
        later = connectAs(kNobody, path); // a user is served again once descriptors are free
    });
    linuxsys::Timer giveUp(loop, [&] { loop.stop(); });
    raise.start(400ms);
    giveUp.start(5000ms);
    // No descriptor is free from here on, but for the server's reserve.
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = {static_cast<rlim_t>(lowestFree), saved.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return 110;
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    loop.run();
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000L;
    };
    if (rootServed != 1) return 111;
    if (usersBeforeRaise != 0 || usersAfterRaise != 1) return 114;
    if (cpu(after) - cpu(before) > 150) return 112; // a busy loop would use the whole 400 ms
    return 0;
}

TEST_F(DaemonLoop, WithoutDescriptorsRootIsServedFromItsReserveAndUsersAfter) {
    SKIP_UNLESS_ROOT("to connect as another user");
    UniqueFd listener = linuxsys::listenUnixSocket(path_, 0666);
    ASSERT_TRUE(listener);
    // Queued before the child starts, so that its first wake-up meets EMFILE: a user's ahead
    // of root's.
    UniqueFd user = connectAs(kNobody, path_);
    UniqueFd root = linuxsys::connectUnixSocket(path_);
    ASSERT_TRUE(user && root);
    pid_t child = fork();
    if (child == 0) _exit(acceptWithoutDescriptors(std::move(listener), path_));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "110: no limit set, 111: root not served first, 112: spun, 114: a user served "
           "from root's reserve, or not once descriptors were free";
    EXPECT_TRUE(closedByServer(user.get())) << "the user's connection, that only the reserve "
                                               "could have taken, is closed";
}

TEST_F(DaemonLoop, AWatchRemovedByAnEarlierHandlerIsNotCalled) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    int calls = 0;
    EventLoop::Watch first = EventLoop::kNoWatch, second = EventLoop::kNoWatch;
    // Both are writable at once; whichever runs first removes the other, and itself.
    first = loop_.add(a.get(), EPOLLOUT, [&](uint32_t) {
        ++calls;
        loop_.remove(second);
        loop_.remove(first);
    });
    second = loop_.add(b.get(), EPOLLOUT, [&](uint32_t) {
        ++calls;
        loop_.remove(first);
        loop_.remove(second);
    });
    runFor(100ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(DaemonLoop, TheStateDirectoryIsMadeWithoutFollowingLinks) {
    mode_t saved = umask(077);
    std::string state = (dir_ / "run" / "state").string();
    EXPECT_EQ(linuxsys::makeStateDirectory(state), 0);
    EXPECT_EQ(std::filesystem::status(state).permissions(), std::filesystem::perms(0755))
        << "0755 whatever the umask";
    EXPECT_EQ(linuxsys::makeStateDirectory(state), 0) << "made already";
    umask(saved);

    std::filesystem::create_directory_symlink(dir_ / "run", dir_ / "link");
    for (auto through : {dir_ / "link" / "state", dir_ / "link"}) {
        int result = linuxsys::makeStateDirectory(through.string());
        EXPECT_TRUE(result == -ELOOP || result == -ENOTDIR) << through << ": " << result;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "run" / "state" / "x"));

    std::filesystem::create_directory(dir_ / "open");
    std::filesystem::permissions(dir_ / "open", std::filesystem::perms(0777));
    EXPECT_EQ(linuxsys::makeStateDirectory((dir_ / "open").string()), -EPERM)
        << "others could write in it";
    EXPECT_EQ(linuxsys::makeStateDirectory("relative/state"), -EINVAL);
    EXPECT_EQ(linuxsys::makeStateDirectory((dir_ / ".." / "x").string()), -EINVAL);
}

} // namespace
