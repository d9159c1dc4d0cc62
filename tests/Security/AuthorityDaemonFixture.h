// SPDX-License-Identifier: Apache-2.0
// An authority daemon of the test's own (bin/authorityd on a socket in a temporary directory,
// its system log on a datagram socket the test reads), for the suites that run as root on the
// machine's polkitd with the test users of polkit-fixture. Also: running a function in a child
// process as another user, and asking the daemon with raw messages.
#pragma once
#include "AuthorityMessages.h"

#include <Linux/UniqueFd.h>
#include <Linux/UnixSocket.h>
#include <TestSupport/ChildProcess.h>
#include <TestSupport/Root.h>
#include <TestSupport/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace authoritytest {

// The uid of a test user polkit-fixture made; nothing when there is none.
inline std::optional<uid_t> testUser(const char* name) {
    const passwd* user = ::getpwnam(name);
    if (!user) return std::nullopt;
    return user->pw_uid;
}

// An askpass program at path that every user may run (its shell commands in body), and an
// empty file at record that every user may write, where it notes what a test user's run did.
inline void writeAskpass(const std::string& path, const std::string& body,
                         const std::string& record) {
    {
        std::ofstream script(path);
        script << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    { std::ofstream(record).flush(); }
    std::filesystem::permissions(record, std::filesystem::perms(0666));
}

// Runs body in a child process as uid (root when uid is 0) and gives its exit status (body's
// result), or -1 when it did not end within timeout.
inline int runAs(uid_t uid, const std::function<int()>& body,
                 std::chrono::seconds timeout = std::chrono::seconds(60)) {
    pid_t pid = ::fork();
    if (pid == 0) {
        const passwd* user = ::getpwuid(uid);
        if (uid != 0 && (!user || ::setgid(user->pw_gid) != 0 || ::setgroups(0, nullptr) != 0 ||
                         ::setuid(uid) != 0))
            ::_exit(120);
        ::_exit(body());
    }
    if (pid < 0) return -1;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends bytes to the daemon on its own connection and gives the answer's bytes (empty when
// none came within timeout).
inline std::vector<uint8_t> askDaemon(const std::string& socket, std::span<const uint8_t> bytes,
                                      int timeoutMs = 10000) {
    linuxsys::UniqueFd fd = linuxsys::connectUnixSocket(socket);
    if (!fd || linuxsys::sendWithDescriptors(fd.get(), bytes, {}) < 0) return {};
    pollfd p = {fd.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    std::vector<uint8_t> answer(authorization::kMaxMessage);
    ssize_t got = ::recv(fd.get(), answer.data(), answer.size(), 0);
    answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return answer;
}

class AuthorityDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("the authority daemon runs as root");
        // The test users reach the socket through the directory.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
        socket_ = dir_.file("authority.sock");
        logSocket_ = dir_.file("log.sock");
        log_ = bindLog(logSocket_);
        ASSERT_TRUE(log_.valid());
        // Read as a log daemon reads, so the daemon never waits on a full socket.
        logReader_ = std::thread([this] {
            char buffer[16384];
            ssize_t got;
            while ((got = ::recv(log_.get(), buffer, sizeof buffer, 0)) > 0) {
                std::lock_guard guard(logMutex_);
                records_.emplace_back(buffer, static_cast<size_t>(got));
            }
        });
        ::setenv(authorization::kAuthoritySocketEnvironment, socket_.c_str(), 1);
        startDaemon();
    }

    // Starts the daemon on socket_ and waits until it accepts.
    void startDaemon() {
        testsupport::ChildOptions options;
        options.standardError = dir_.file("authorityd.log");
        daemon_.emplace(
            AUTHORITYD,
            std::vector<std::string>{"authorityd", "--socket", socket_, "--log-socket", logSocket_},
            options);
        ASSERT_TRUE(daemon_->started());
        // Ready once it accepts: the socket's file is there from its bind, a moment before
        // the daemon listens (long enough in the sanitize build for a connection to be refused).
        bool listening = false;
        for (int i = 0; i < 200 && !listening; ++i) {
            listening = static_cast<bool>(linuxsys::connectUnixSocket(socket_));
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(listening) << "authorityd did not start: "
                               << testsupport::readFile(options.standardError);
    }

    void TearDown() override {
        ::unsetenv(authorization::kAuthoritySocketEnvironment);
        if (logReader_.joinable()) {
            ::shutdown(log_.get(), SHUT_RDWR);
            logReader_.join();
        }
        stopDaemon();
    }

    // Stops the daemon (SIGTERM), which must end cleanly.
    void stopDaemon() {
        if (!daemon_) return;
        daemon_->signal(SIGTERM);
        std::optional<int> status = daemon_->wait();
        daemon_.reset();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << testsupport::readFile(dir_.file("authorityd.log"));
    }

    // Every record the daemon sent to its log so far, once at least one came (or timeout is
    // over) and no more came for 200 ms.
    std::vector<std::string> logRecords(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        size_t seen = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard guard(logMutex_);
            bool quiet = !records_.empty() && records_.size() == seen;
            if (quiet || std::chrono::steady_clock::now() > end) return records_;
            seen = records_.size();
        }
    }

    static linuxsys::UniqueFd bindLog(const std::string& path) {
        linuxsys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
        return fd;
    }

    testsupport::TempDir dir_{"authority-daemon"};
    std::string socket_, logSocket_;
    linuxsys::UniqueFd log_;
    std::thread logReader_;
    std::mutex logMutex_;
    std::vector<std::string> records_;
    std::optional<testsupport::ChildProcess> daemon_;
};

} // namespace authoritytest
