// SPDX-License-Identifier: Apache-2.0
// Our authentication agent when polkitd cancels what it is asking: the process that asked for
// the check (here pkcheck) has gone while the askpass program still asks. The agent ends that
// program and stays able to serve: it still leaves when its control descriptor closes.
#include "AuthorityDaemonFixture.h"

#include <TestSupport/ReadableAgent.h>
#include <TestSupport/TempDir.h>

#include <Linux/UnixSocket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using authoritytest::runAs;
using authoritytest::testUser;

namespace {

using namespace std::chrono_literals;

// Whether pid ends (reaped, it being our child) within bound.
bool childEndsWithin(pid_t pid, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The pid the askpass program wrote into file, once it has (within 20 s); 0 when it never did.
pid_t askpassPid(const std::string& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

bool goneWithin(pid_t pid, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

// polkitd cancels the authentication when the check's caller leaves; the agent's cancellation
// ends the authentication session, whose completion must not wait on the cancellation itself.
TEST(AuthorizationAgent, ACancelledAuthenticationLeavesTheAgentServing) {
    auto strict = testUser("qvauth-strict");
    if (!strict) GTEST_SKIP() << "needs the test users of tests/Security/polkit-fixture";
    testsupport::TempDir dir("authorization-agent");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::string askpass = dir.file("askpass"), asking = dir.file("asking");
    authoritytest::writeAskpass(askpass, "echo $$ >'" + asking + "'\nexec sleep 60\n", asking);
    std::string agentCopy = testsupport::readableAgentCopy(AUTHORIZATION_AGENT, dir.file("agent"));
    ASSERT_NE(agentCopy, "");

    int result = runAs(*strict, [&] {
        auto agent = testsupport::startAgentForThisProcess(agentCopy, askpass);
        if (!agent) return 9;
        auto start = linuxsys::processStartTime(::getpid());
        if (!start) return 10;
        std::string subject = std::to_string(::getpid()) + "," + std::to_string(*start) + "," +
                              std::to_string(::getuid());
        pid_t check = ::fork();
        if (check == 0) {
            ::execlp("pkcheck", "pkcheck", "--process", subject.c_str(), "--action-id",
                     "com.quenlark.quintaver.authorization.admin", "--allow-user-interaction",
                     nullptr);
            ::_exit(127);
        }
        if (check < 0) return 11;
        pid_t asked = askpassPid(asking);
        ::kill(check, SIGKILL);
        ::waitpid(check, nullptr, 0);
        if (!asked) return 12;
        // The agent ends its askpass program when polkitd cancels the authentication.
        if (!goneWithin(asked, 15s)) {
            ::kill(asked, SIGKILL);
            return 13;
        }
        ::close(agent->control);
        if (!childEndsWithin(agent->pid, 10s)) {
            ::kill(agent->pid, SIGKILL);
            ::waitpid(agent->pid, nullptr, 0);
            return 14;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "9: the agent did not register, 11: no pkcheck, 12: the askpass "
                            "program never ran, 13: the cancelled askpass program was left "
                            "running, 14: the agent no longer left when its control closed";
}
