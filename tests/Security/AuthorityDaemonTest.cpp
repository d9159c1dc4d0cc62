// SPDX-License-Identifier: Apache-2.0
// The authority daemon under its users: one plain user's flood of checks leaves another
// user's checks and starts answered; every message is answered, one too long or malformed
// with the one status; a start too large for a message is refused before it is sent; and
// every privileged start, made or refused, is recorded in the system log.
#include "AuthorityDaemonFixture.h"

#include <TestSupport/ReadableAgent.h>

#include <Security/Authorization.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/socket.h>

using namespace authorization;
using authoritytest::askDaemon;
using authoritytest::runAs;
using authoritytest::testUser;

namespace {

AuthorizationItem adminItem = {kAuthorizationRightExecute, 0, nullptr, 0};
const AuthorizationRights adminRights = {1, &adminItem};
constexpr AuthorizationFlags kAsk =
    kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed;

std::optional<OSStatus> statusIn(const std::vector<uint8_t>& answer) {
    auto status = decodeAs<StatusAnswer>(answer);
    if (!status) return std::nullopt;
    return status->status;
}

// Keeps connections of this process's user busy with checks of made-up rights (each answered
// check is asked again at once) until the time is over; the number of answers.
int flood(const std::string& socket, int connections, std::chrono::seconds length) {
    std::vector<linuxsys::UniqueFd> fds(static_cast<size_t>(connections));
    int answered = 0, sent = 0;
    auto ask = [&](linuxsys::UniqueFd& fd) {
        fd = linuxsys::connectUnixSocket(socket);
        auto bytes =
            encode(CheckRight{1, false, "com.quenlark.test.flood." + std::to_string(sent++)});
        if (fd) linuxsys::sendWithDescriptors(fd.get(), *bytes, {});
    };
    for (auto& fd : fds)
        ask(fd);
    auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polls;
        for (auto& fd : fds)
            polls.push_back({fd.get(), POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
            uint8_t buffer[64];
            if (::recv(fds[i].get(), buffer, sizeof buffer, 0) > 0) ++answered;
            ask(fds[i]);
        }
    }
    return answered;
}

} // namespace

class AuthorityDaemonUsers : public authoritytest::AuthorityDaemon {};

TEST_F(AuthorityDaemonUsers, OneUsersFloodLeavesAnotherUsersChecksAndStartsAnswered) {
    auto plain = testUser("qvauth-user");
    auto ops = testUser("qvauth-ops");
    if (!plain || !ops) GTEST_SKIP() << "needs the test users of tests/Security/polkit-fixture";
    std::string socket = socket_;
    std::thread flooding([&] {
        int answered =
            runAs(*plain, [&] { return flood(socket, 32, std::chrono::seconds(12)) > 0; });
        EXPECT_EQ(answered, 1) << "the flood's own checks were never answered";
    });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the flood is under way
    // qvauth-ops is granted the administrator right by a rule: no password, so every failure
    // here is the daemon's or polkit's.
    int succeeded = runAs(*ops, [] {
        int ok = 0;
        for (int i = 0; i < 20; ++i) {
            AuthorizationRef reference = nullptr;
            if (AuthorizationCreate(&adminRights, nullptr, kAsk, &reference) != 0) continue;
            FILE* pipe = nullptr;
            char uidFlag[] = "-u";
            char* arguments[] = {uidFlag, nullptr};
            if (AuthorizationExecuteWithPrivileges(reference, "/usr/bin/id", 0, arguments, &pipe) ==
                    errAuthorizationSuccess &&
                pipe) {
                char line[32] = {};
                if (std::fgets(line, sizeof line, pipe) && std::string(line) == "0\n") ++ok;
                std::fclose(pipe);
            }
            AuthorizationFree(reference, kAuthorizationFlagDefaults);
        }
        return ok;
    });
    flooding.join();
    EXPECT_EQ(succeeded, 20) << testsupport::readFile(dir_.file("authorityd.log"));
}

// One record of a grant, the daemon's: a reference that believes it holds the administrator
// right whose grant the daemon no longer has (here: the daemon was restarted) is not refused
// its start by a second decision of the daemon's (without interaction, which a right that needs
// a password each time can never pass); the library obtains the right again the one way,
// asking the user, then starts. qvauth-strict needs its own password each time.
TEST_F(AuthorityDaemonUsers, AGrantTheDaemonNoLongerHoldsIsObtainedAgainNotDecidedTwice) {
    auto strict = testUser("qvauth-strict");
    if (!strict) GTEST_SKIP() << "needs the test users of tests/Security/polkit-fixture";
    std::string askpass = dir_.file("askpass"), asked = dir_.file("asked");
    authoritytest::writeAskpass(askpass, "echo asked >>'" + asked + "'\necho 'other pass 3'\n",
                                asked);
    // The build may sit where the test user cannot go: our agent runs from a copy.
    std::string agentCopy = testsupport::readableAgentCopy(AUTHORIZATION_AGENT, dir_.file("agent"));
    ASSERT_NE(agentCopy, "");
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    int started = -1;
    std::atomic<bool> childDone{false};
    std::thread child([&] {
        started = runAs(*strict, [&] {
            auto agent = testsupport::startAgentForThisProcess(agentCopy, askpass);
            if (!agent) return 9;
            AuthorizationRef reference = nullptr;
            if (AuthorizationCreate(&adminRights, nullptr, kAsk, &reference) != 0) return 10;
            char byte = 'g';
            if (::write(toParent[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) return 11;
            OSStatus status =
                AuthorizationExecuteWithPrivileges(reference, "/bin/true", 0, nullptr, nullptr);
            AuthorizationFree(reference, kAuthorizationFlagDefaults);
            return status == errAuthorizationSuccess ? 0 : 12;
        });
        childDone = true;
    });
    // Until the child says it was granted, or has ended without.
    char byte = 0;
    bool granted = false;
    while (!granted && !childDone) {
        pollfd ready = {toParent[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1) granted = ::read(toParent[0], &byte, 1) == 1;
    }
    if (granted) {
        stopDaemon();
        startDaemon();
    }
    byte = 'g';
    (void)!::write(toChild[1], &byte, 1);
    child.join();
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    ASSERT_TRUE(granted) << "the first grant failed";
    EXPECT_EQ(started, 0) << "9: no agent, 10: no first grant, 12: the start was refused\n"
                          << testsupport::readFile(dir_.file("authorityd.log"));
    std::string times = testsupport::readFile(asked);
    EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 2)
        << "asked once for the grant and once again when the daemon no longer held it";
}

TEST_F(AuthorityDaemonUsers, EveryMessageIsAnsweredAndAMalformedOneWithOneStatus) {
    std::vector<std::vector<uint8_t>> malformed = {
        {},                                       // empty
        {0xff, 0xff, 0xff, 0x7f},                 // an unknown kind
        {kCheckRight, 0, 0},                      // cut short
        std::vector<uint8_t>(kMaxMessage + 1, 1), // too long to take
    };
    Bytes trailing = *encode(RedeemForm{});
    trailing.push_back(0);
    malformed.push_back(trailing);
    for (const auto& bytes : malformed)
        EXPECT_EQ(statusIn(askDaemon(socket_, bytes)), kMalformedRequest)
            << bytes.size() << " bytes";
    // A right name no polkit check can carry.
    EXPECT_EQ(statusIn(askDaemon(socket_, *encode(CheckRight{1, false, "tab\tname"}))),
              errAuthorizationInvalidTag);
}

TEST_F(AuthorityDaemonUsers, AStartTooLargeForOneMessageIsRefusedBeforeItIsSent) {
    AuthorizationRef reference = nullptr;
    ASSERT_EQ(AuthorizationCreate(&adminRights, nullptr, kAsk, &reference), 0);
    std::string big(kMaxField, 'a');
    std::vector<char*> arguments(20, big.data());
    arguments.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        AuthorizationExecuteWithPrivileges(reference, "/bin/true", 0, arguments.data(), nullptr),
        errAuthorizationToolExecuteFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(logRecords(std::chrono::milliseconds(300)).empty()) << "nothing was started";
    AuthorizationFree(reference, kAuthorizationFlagDefaults);
}

TEST_F(AuthorityDaemonUsers, EveryStartMadeOrRefusedAndEveryDecisionIsInTheSystemLog) {
    auto plain = testUser("qvauth-user");
    if (!plain) GTEST_SKIP() << "needs the test users of tests/Security/polkit-fixture";
    AuthorizationRef reference = nullptr;
    ASSERT_EQ(AuthorizationCreate(&adminRights, nullptr, kAsk, &reference), 0);
    char second[] = "two\nlines";
    char first[] = "-c";
    char* arguments[] = {first, second, nullptr};
    ASSERT_EQ(AuthorizationExecuteWithPrivileges(reference, "/bin/true", 0, arguments, nullptr),
              errAuthorizationSuccess);
    AuthorizationFree(reference, kAuthorizationFlagDefaults);
    // A plain user asks for a start without the right: it is not held in the daemon's record,
    // and the start is refused as such, with no decision of its own (the library obtains the
    // right through the one decider, then asks again).
    std::string socket = socket_;
    int refused = runAs(*plain, [&] {
        auto answer = askDaemon(
            socket, *encode(ExecuteTool{1, std::nullopt, false, false, "/usr/bin/id", {}}));
        auto status = decodeAs<StatusAnswer>(answer);
        return status && status->status == kRightNotHeld ? 0 : 1;
    });
    EXPECT_EQ(refused, 0);
    std::vector<std::string> records = logRecords(std::chrono::seconds(5));
    ASSERT_EQ(records.size(), 2u) << testsupport::readFile(dir_.file("authorityd.log"));
    // authpriv.notice and authpriv.warning, as the daemon's own records.
    EXPECT_EQ(records[0].rfind("<85>", 0), 0u) << records[0];
    EXPECT_NE(records[0].find(" authorityd[" + std::to_string(daemon_->pid()) +
                              "]: root: "
                              "Executing command"),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("[COMMAND=/bin/true -c two\\x0alines]"), std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("[RIGHT=system.privilege.admin]"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].rfind("<84>", 0), 0u) << records[1];
    EXPECT_NE(records[1].find("qvauth-user: Refused command: not authorized"), std::string::npos)
        << records[1];
    EXPECT_NE(records[1].find("[COMMAND=/usr/bin/id]"), std::string::npos) << records[1];
}
