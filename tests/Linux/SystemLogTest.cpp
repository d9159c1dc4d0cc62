// SPDX-License-Identifier: Apache-2.0
// The system log writer: records as a log daemon receives them on a datagram socket of the
// test's own (priority, time, ident[pid], message), a restarted log daemon reached again, a
// stalled or missing one replaced by standard error, long records cut, and the escaping that
// keeps a record one line.
#include <Linux/SystemLog.h>
#include <Linux/UniqueFd.h>

#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using linuxsys::SystemLog;
using linuxsys::UniqueFd;

namespace {

// A log daemon's socket: datagrams bound at path.
UniqueFd bindLogSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// The next datagram on socket, or "(nothing)" when none comes within a second.
std::string receive(int socket) {
    pollfd ready = {socket, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return "(nothing)";
    std::string record(64 * 1024, '\0');
    ssize_t got = recv(socket, record.data(), record.size(), MSG_DONTWAIT);
    if (got < 0) return "(nothing)";
    record.resize(static_cast<size_t>(got));
    return record;
}

// What body writes to standard error (descriptor 2), which is restored afterwards.
std::string capturingStandardError(const std::function<void()>& body) {
    std::fflush(stderr);
    UniqueFd saved(dup(STDERR_FILENO));
    UniqueFd capture(memfd_create("stderr", MFD_CLOEXEC));
    if (!saved || !capture || dup2(capture.get(), STDERR_FILENO) < 0) {
        ADD_FAILURE() << "cannot redirect standard error: " << std::strerror(errno);
        return {};
    }
    body();
    dup2(saved.get(), STDERR_FILENO);
    std::string written(static_cast<size_t>(lseek(capture.get(), 0, SEEK_END)), '\0');
    if (pread(capture.get(), written.data(), written.size(), 0) != ssize_t(written.size()))
        ADD_FAILURE() << "cannot read what was captured";
    return written;
}

// "Mmm dd hh:mm:ss" of each second from `from` to `to`, as the log daemon expects it.
std::vector<std::string> timestampsBetween(time_t from, time_t to) {
    std::vector<std::string> stamps;
    for (time_t second = from; second <= to; ++second) {
        tm local{};
        localtime_r(&second, &local);
        char text[32];
        std::strftime(text, sizeof text, "%b %e %H:%M:%S", &local); // the C locale's names
        stamps.push_back(text);
    }
    return stamps;
}

const std::string kPid = std::to_string(getpid());

class SystemLogTest : public ::testing::Test {
  protected:
    testsupport::TempDir temp_{"linux-syslog"};
    std::string path_ = temp_.file("log");
};

TEST_F(SystemLogTest, ARecordCarriesPriorityTimeIdentPidAndMessage) {
    UniqueFd daemon = bindLogSocket(path_);
    ASSERT_TRUE(daemon) << std::strerror(errno);
    SystemLog log("authorityd", LOG_AUTHPRIV, path_);
    const struct {
        int priority;
        int pri; // facility | priority on the wire
    } cases[] = {
        {LOG_NOTICE, (10 << 3) | 5},
        {LOG_WARNING, (10 << 3) | 4},
        {LOG_ERR, (10 << 3) | 3},
        {LOG_AUTH | LOG_INFO, (4 << 3) | 6}, // a facility given with the priority wins
    };
    for (auto& c : cases) {
        time_t before = time(nullptr);
        log.write(c.priority, "qvauth-admin: Executing command [USER=root] [COMMAND=/usr/bin/id]");
        std::string record = receive(daemon.get());
        time_t after = time(nullptr);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(record, parts, std::regex("<([0-9]+)>(.{15}) (.*)")))
            << record;
        EXPECT_EQ(parts[1].str(), std::to_string(c.pri)) << record;
        auto stamps = timestampsBetween(before, after);
        EXPECT_NE(std::find(stamps.begin(), stamps.end(), parts[2].str()), stamps.end())
            << "local time in the traditional form: " << record;
        EXPECT_EQ(parts[3].str(), "authorityd[" + kPid +
                                      "]: qvauth-admin: Executing command [USER=root] "
                                      "[COMMAND=/usr/bin/id]");
    }
}

TEST_F(SystemLogTest, ALineBreakLeftInAMessageIsEscapedButABackslashIsNotEscapedTwice) {
    UniqueFd daemon = bindLogSocket(path_);
    ASSERT_TRUE(daemon);
    SystemLog log("authorityd", LOG_AUTHPRIV, path_);
    log.write(LOG_NOTICE, "refused [COMMAND=" + linuxsys::escapeForLog("a\\b") + "]\nforged");
    std::string record = receive(daemon.get());
    EXPECT_EQ(record.substr(record.find(": ") + 2), "refused [COMMAND=a\\x5cb]\\x0aforged");
}

TEST_F(SystemLogTest, ARestartedLogDaemonIsReachedAgain) {
    SystemLog log("authorityd", LOG_AUTHPRIV, path_);
    std::string written = capturingStandardError([&] {
        UniqueFd first = bindLogSocket(path_);
        ASSERT_TRUE(first);
        log.write(LOG_NOTICE, "before");
        EXPECT_EQ(receive(first.get()).substr(0, 4), "<85>");
        // The daemon goes and a new one binds the same path.
        first.reset();
        unlink(path_.c_str());
        UniqueFd second = bindLogSocket(path_);
        ASSERT_TRUE(second);
        log.write(LOG_NOTICE, "after");
        std::string record = receive(second.get());
        EXPECT_EQ(record.substr(record.size() - 7), ": after") << record;
    });
    EXPECT_EQ(written, "") << "nothing fell back to standard error";
}

TEST_F(SystemLogTest, WithoutALogSocketTheRecordGoesToStandardError) {
    std::ofstream(temp_.file("plain")) << "not a socket";
    const std::string cases[] = {
        temp_.file("absent"), temp_.file("plain"),
        "/" + std::string(200, 'x'), // longer than a socket address holds
    };
    for (const std::string& path : cases) {
        SystemLog log("authorityd", LOG_AUTHPRIV, path);
        errno = EILSEQ;
        std::string written =
            capturingStandardError([&] { log.write(LOG_WARNING, "refused\nsecond line"); });
        EXPECT_EQ(written, "<4>authorityd[" + kPid + "]: refused\\x0asecond line\n") << path;
        EXPECT_EQ(errno, EILSEQ) << "errno is left as it was";
    }
}

TEST_F(SystemLogTest, ALogDaemonThatStopsReadingDelaysARecordOnlyAMoment) {
    UniqueFd daemon = bindLogSocket(path_); // never read
    ASSERT_TRUE(daemon);
    SystemLog log("authorityd", LOG_AUTHPRIV, path_);
    const std::string message(SystemLog::kMaxMessage, 'm');
    auto start = std::chrono::steady_clock::now();
    std::string written;
    int records = 0;
    while (written.empty() && records < 2000) {
        written = capturingStandardError([&] { log.write(LOG_NOTICE, message); });
        ++records;
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(written, "<5>authorityd[" + kPid + "]: " + message + "\n")
        << "the record that found the queue full";
    EXPECT_LT(took, std::chrono::seconds(10)) << records << " records";
}

TEST_F(SystemLogTest, ALongRecordIsCutAtACharacterBoundary) {
    UniqueFd daemon = bindLogSocket(path_);
    ASSERT_TRUE(daemon);
    SystemLog log("authorityd", LOG_AUTHPRIV, path_);
    const size_t bound = SystemLog::kMaxMessage;
    std::string accents;
    while (accents.size() < bound + 100)
        accents += "\xc3\xa9";
    static_assert((SystemLog::kMaxMessage - 3) % 2 == 1, "the cut falls inside an é");
    const struct {
        std::string message;
        std::string logged;
    } cases[] = {
        {std::string(bound, 'a'), std::string(bound, 'a')},
        {std::string(bound + 1, 'a'), std::string(bound - 3, 'a') + "..."},
        {accents, accents.substr(0, bound - 4) + "..."},
    };
    for (auto& c : cases) {
        log.write(LOG_NOTICE, c.message);
        std::string record = receive(daemon.get());
        std::string logged = record.substr(record.find("]: ") + 3);
        EXPECT_EQ(logged.size(), c.logged.size());
        EXPECT_TRUE(logged == c.logged) << "a message of " << c.message.size() << " bytes";
    }
}

TEST(EscapeForLog, ControlsBackslashesAndInvalidUtf8AreWrittenAsBytesValidTextIsKept) {
    const struct {
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"/usr/bin/id -u", "/usr/bin/id -u"},
        {"a\nb", "a\\x0ab"},
        {"a\r\n", "a\\x0d\\x0a"},
        {"tab\there", "tab\\x09here"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {std::string_view("nul\0!", 5), "nul\\x00!"},
        {"back\\slash", "back\\x5cslash"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\xc2\xa0", "\xc2\xa0"},                     // no-break space, kept
        {"\xff", "\\xff"},                            // never in UTF-8
        {"\x80", "\\x80"},                            // a stray continuation byte
        {"\xc3", "\\xc3"},                            // cut short at the end
        {"\xc3(", "\\xc3("},                          // cut short by another character
        {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},          // overlong in three bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xc2\x85", "\\xc2\\x85"},                   // NEL, a C1 line break
        {"\xc2\x9b", "\\xc2\\x9b"},                   // the C1 control sequence introducer
        {"a\xe2\x80\xa8z", "a\\xe2\\x80\\xa8z"},      // line separator
        {"\xe2\x80\xa9", "\\xe2\\x80\\xa9"},          // paragraph separator
    };
    for (auto& c : cases)
        EXPECT_EQ(linuxsys::escapeForLog(c.text), c.escaped) << testing::PrintToString(c.text);
}

} // namespace
