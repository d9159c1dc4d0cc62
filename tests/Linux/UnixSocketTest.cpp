// SPDX-License-Identifier: Apache-2.0
// Unix sockets of the Linux layer: a stale socket file replaced but a live listener kept,
// peer credentials with the start time that tells a reused pid apart, and SCM_RIGHTS with
// close-on-exec descriptors and cut-short control data.
#include <Linux/UnixSocket.h>

#include <TestSupport/TestSupport.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using linuxsys::UniqueFd;

namespace {

// Fixture for the socket tests: SetUp takes the temporary folder that temp_ already created and
// puts each test's socket path, s.sock, inside it.
class UnixSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        path_ = (dir_ / "s.sock").string();
    }
    testsupport::TempDir temp_{"linux-socket"};
    std::filesystem::path dir_;
    std::string path_;
};

// Counts the entries of /proc/self/fd, one for each descriptor this process holds open. The
// iterator's own descriptor is counted on every call, so the tests compare two counts and never
// rely on one alone.
size_t openDescriptors() {
    size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        count += entry.path().filename() != "." ? 1 : 0;
    return count;
}

TEST_F(UnixSocket, AStaleSocketFileIsReplacedButALiveListenerAndOtherFilesAreNot) {
    { // a socket bound and closed, as a daemon that died leaves it
        // Binding without listening and then closing leaves the socket file on disk with nothing
        // behind it, which is how a dead daemon leaves it and what listenUnixSocket must treat as
        // stale.
        UniqueFd dead(socket(AF_UNIX, SOCK_SEQPACKET, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        ASSERT_EQ(bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::is_socket(path_));
    UniqueFd listener = linuxsys::listenUnixSocket(path_, 0666);
    ASSERT_TRUE(listener) << strerror(errno);
    // The mode argument must end up as the socket file's exact permission bits.
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0666));

    // A second listen on a path where a live listener answers fails with EADDRINUSE and leaves the
    // file alone. The connect after it shows the first listener can still be reached.
    UniqueFd second = linuxsys::listenUnixSocket(path_, 0666);
    EXPECT_FALSE(second);
    EXPECT_EQ(errno, EADDRINUSE) << "another listener answers on it";
    UniqueFd client = linuxsys::connectUnixSocket(path_);
    EXPECT_TRUE(client) << "the live listener still has its socket";

    std::string plain = (dir_ / "plain").string();
    std::FILE* f = std::fopen(plain.c_str(), "w");
    std::fclose(f);
    // A regular file at the path gives EEXIST and stays a regular file.
    EXPECT_FALSE(linuxsys::listenUnixSocket(plain, 0666));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(std::filesystem::is_regular_file(plain)) << "only a socket file is replaced";

    // Two hundred characters do not fit in sun_path, so listening fails with ENAMETOOLONG before
    // any file is touched. A connect to a path with no file fails with ENOENT.
    EXPECT_FALSE(linuxsys::listenUnixSocket("/" + std::string(200, 'x'), 0666));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(linuxsys::connectUnixSocket((dir_ / "none").string()));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(UnixSocket, PeerCredentialsNameTheProcessAndItsStartTime) {
    UniqueFd listener = linuxsys::listenUnixSocket(path_, 0600);
    ASSERT_TRUE(listener);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        // A command name with spaces and parentheses must not confuse the stat parser.
        auto before = linuxsys::processStartTime(getpid());
        prctl(PR_SET_NAME, "a) b (c");
        auto after = linuxsys::processStartTime(getpid());
        // The fallbacks differ, 0 and 1, so if either read of the start time fails the two values
        // differ and the parent's equality check fails.
        uint64_t times[2] = {before.value_or(0), after.value_or(1)};
        (void)!write(report[1], times, sizeof times);
        UniqueFd fd = linuxsys::connectUnixSocket(path_);
        char byte;
        (void)!read(fd.get(), &byte, 1); // until the parent is done
        _exit(0);
    }
    // The parent closes its copy of the write end, so a child that dies without writing makes the
    // read return short instead of blocking.
    close(report[1]);
    uint64_t times[2] = {};
    ASSERT_EQ(read(report[0], times, sizeof times), ssize_t(sizeof times));
    close(report[0]);
    EXPECT_EQ(times[0], times[1]);

    pollfd ready = {listener.get(), POLLIN, 0};
    // The wait is bounded at five seconds, so a child that never connects fails the test rather
    // than leaving accept blocked.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    auto peer = linuxsys::peerCredentials(connection.get());
    ASSERT_TRUE(peer) << strerror(errno);
    EXPECT_EQ(peer->pid, child);
    EXPECT_EQ(peer->uid, getuid());
    EXPECT_EQ(peer->gid, getgid());
    EXPECT_EQ(peer->startTime, times[0]);
    // The child was forked after this process started, so its start time cannot be earlier than
    // the parent's.
    EXPECT_GE(peer->startTime, linuxsys::processStartTime(getpid()).value());
    EXPECT_TRUE(linuxsys::isSameProcess(child, peer->startTime));
    EXPECT_FALSE(linuxsys::isSameProcess(child, peer->startTime + 1))
        << "another start time is another process with that pid";

    // Closing the connection ends the child's blocking read, so it exits and waitpid reaps it.
    // Only after that is the pid free, isSameProcess false and processStartTime failing with
    // ESRCH.
    connection.reset();
    int status;
    waitpid(child, &status, 0);
    EXPECT_FALSE(linuxsys::isSameProcess(child, peer->startTime)) << "gone";
    EXPECT_FALSE(linuxsys::processStartTime(child));
    EXPECT_EQ(errno, ESRCH);
}

// The child connects and exits, and it is reaped before accept runs. Its pid may then be reused,
// so peerCredentials must refuse rather than name it.
TEST_F(UnixSocket, APeerThatIsGoneBeforeItIsAcceptedIsNotTold) {
    UniqueFd listener = linuxsys::listenUnixSocket(path_, 0600);
    ASSERT_TRUE(listener);
    pid_t child = fork();
    if (child == 0) {
        UniqueFd fd = linuxsys::connectUnixSocket(path_);
        _exit(fd ? 0 : 1);
    }
    int status;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    UniqueFd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection);
    EXPECT_FALSE(linuxsys::peerCredentials(connection.get()))
        << "its pid may be another process's by now";
}

// A listening socket at path that accepts nobody, its queue as short as can be.
UniqueFd deafListener(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most size - 1 bytes are copied, so sun_path always ends with a
    // zero byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.get(), 0) != 0)
        return UniqueFd();
    return fd;
}

// Connections made until the listener's queue is full.
std::vector<UniqueFd> fillQueue(const std::string& path) {
    std::vector<UniqueFd> held;
    // The sockets are non-blocking, so a connect to a full queue fails at once and ends the loop
    // instead of waiting. Each connection is kept in held, because closing one would free its
    // place in the queue. Sixty-four is only an upper bound on the attempts.
    for (int i = 0; i < 64; ++i) {
        UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        held.push_back(std::move(fd));
    }
    return held;
}

// Connecting waits no later than its deadline, whatever the listener does; only a path with
// no socket at all fails at once (nobody listens there), a refusing or full listener being
// tried again until the deadline, and reached when it answers in time.
TEST_F(UnixSocket, ABoundedConnectEndsByItsDeadlineAndOnlyAMissingSocketFailsAtOnce) {
    using namespace std::chrono;
    struct Case {
        const char* listener;
        // error is the errno the bounded connect must end with, and atOnce means it must fail
        // within 100 ms rather than wait.
        int error; // 0: connected
        bool atOnce;
    } cases[] = {
        {"none", ENOENT, true},
        {"stale socket file", ETIMEDOUT, false},
        {"queue full", ETIMEDOUT, false},
        {"queue full, then accepting", 0, false},
        {"stale socket file, then listening", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listener);
        // Each case starts with no file at the path, whatever the previous case left there.
        std::filesystem::remove(path_);
        std::string what = c.listener;
        UniqueFd listener;
        std::vector<UniqueFd> held;
        if (what != "none") {
            listener = deafListener(path_);
            ASSERT_TRUE(listener) << strerror(errno);
            // A stale case closes the listener but keeps its file, so every connect is refused.
            // The other cases fill the queue, so connects find no room.
            if (what.starts_with("stale"))
                listener.reset(); // the file stays, nobody listens
            else
                held = fillQueue(path_);
        }
        pid_t helper = -1;
        // In the two cases ending "then ...", a forked helper changes the listener 300 ms into the
        // 1.5 s deadline. Because fork copies descriptors, the helper holds its own copy of
        // listener.
        if (what.ends_with("then accepting") || what.ends_with("then listening")) {
            helper = fork();
            if (helper == 0) {
                usleep(300000);
                // The helper takes one queued connection and closes it, which makes room in the
                // queue. It then keeps accepting on the blocking listener until the parent kills
                // it.
                if (what.ends_with("then accepting")) {
                    UniqueFd taken(accept(listener.get(), nullptr, nullptr));
                    if (!taken) _exit(1);
                    taken.reset();
                    while (UniqueFd more{accept(listener.get(), nullptr, nullptr)}) {
                    }
                } else {
                    // The helper swaps the stale file for a fresh listener, accepts one connection
                    // and keeps it for half a second, so the parent's retry finds someone
                    // answering.
                    std::filesystem::remove(path_);
                    UniqueFd again = deafListener(path_);
                    if (!again) _exit(1);
                    UniqueFd taken(accept(again.get(), nullptr, nullptr));
                    usleep(500000);
                }
                _exit(0);
            }
        }
        auto started = steady_clock::now();
        UniqueFd connected = linuxsys::connectUnixSocket(path_, started + 1500ms);
        int error = connected ? 0 : errno;
        auto took = steady_clock::now() - started;
        // The helper is killed and reaped before the checks, finished or not, so no child outlives
        // its case.
        if (helper > 0) {
            kill(helper, SIGKILL);
            waitpid(helper, nullptr, 0);
        }
        EXPECT_EQ(error, c.error) << strerror(error);
        // The limits leave one second of slack over the deadline. A timeout taking at least 1400
        // ms shows that the connect kept retrying until nearly the deadline instead of giving up
        // early.
        EXPECT_LT(took, 2500ms) << "the deadline was 1.5 s";
        if (c.atOnce) {
            EXPECT_LT(took, 100ms);
        }
        if (c.error == ETIMEDOUT) {
            EXPECT_GE(took, 1400ms) << "tried again until the deadline";
        }
        // A socket that did connect must come back in blocking mode, however the bounded wait was
        // carried out.
        if (connected) {
            int flags = fcntl(connected.get(), F_GETFL);
            EXPECT_FALSE(flags & O_NONBLOCK) << "the connected socket blocks";
        }
    }
}

TEST(Descriptors, PassedDescriptorsArriveHeldAndCloseOnExec) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0); // without O_CLOEXEC: the received copy must have it anyway
    UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);

    const uint8_t hello[] = {'h', 'i'};
    // Because the write end is sent first, it arrives as received[0]. Writing through it and
    // reading from readEnd here shows that both ends name the same pipe.
    int sent[] = {writeEnd.get(), readEnd.get()};
    ASSERT_EQ(linuxsys::sendWithDescriptors(a.get(), hello, sent), 2);
    uint8_t buffer[16];
    std::vector<UniqueFd> received;
    // The return value is the byte count, 2. A limit of four descriptors leaves room for the two
    // that were sent.
    ASSERT_EQ(linuxsys::receiveWithDescriptors(b.get(), buffer, received, 4), 2);
    ASSERT_EQ(received.size(), 2u);
    for (const UniqueFd& fd : received)
        EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(received[0].get(), "x", 1), 1);
    char got = 0;
    ASSERT_EQ(read(readEnd.get(), &got, 1), 1);
    EXPECT_EQ(got, 'x') << "the received descriptor is the pipe's write end";

    // A message without descriptors still delivers its bytes and leaves received empty.
    ASSERT_EQ(linuxsys::sendWithDescriptors(a.get(), hello, {}), 2);
    received.clear();
    EXPECT_EQ(linuxsys::receiveWithDescriptors(b.get(), buffer, received, 4), 2);
    EXPECT_TRUE(received.empty());
}

TEST(Descriptors, CutShortMessagesAreRefusedAndTheirDescriptorsClosed) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    UniqueFd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The count is taken after every descriptor the test itself needs is open, so any rise during
    // a case means a descriptor was received but never closed.
    const size_t before = openDescriptors();
    const uint8_t message[64] = {};
    uint8_t buffer[64];
    // One descriptor is sent three times, and each copy arrives as a separate descriptor that the
    // receiver must close.
    int three[] = {null.get(), null.get(), null.get()};
    struct Case {
        const char* what;
        size_t bytes;
        std::vector<int> descriptors;
        size_t bufferSize;
        size_t maxDescriptors;
    } cases[] = {
        {"more descriptors than wanted", 8, {three, three + 3}, 64, 1},
        {"descriptors to a receiver that wants none", 8, {three, three + 1}, 64, 0},
        {"a message longer than the buffer", 64, {three, three + 2}, 16, 4},
    };
    for (const auto& c : cases) {
        ASSERT_GT(linuxsys::sendWithDescriptors(a.get(), {message, c.bytes}, c.descriptors), 0);
        std::vector<UniqueFd> received;
        // Each case breaks one of the receiver's limits. The whole message is refused with
        // -EMSGSIZE, nothing is handed back, and the descriptor count returns to what it was
        // before.
        EXPECT_EQ(linuxsys::receiveWithDescriptors(b.get(), {buffer, c.bufferSize}, received,
                                                   c.maxDescriptors),
                  -EMSGSIZE)
            << c.what;
        EXPECT_TRUE(received.empty()) << c.what;
        EXPECT_EQ(openDescriptors(), before) << c.what << ": none leaked";
    }
}

} // namespace
