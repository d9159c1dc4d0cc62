// External forms against an authority daemon of the test's own, redeemed by another process of
// the same user: they last until the reference they were made from is freed with
// kAuthorizationFlagDestroyRights, and that drops only that reference's forms.
#include "AuthorityProtocol.h"

#include <Security/Authorization.h>
#include <TestSupport/ChildProcess.h>
#include <TestSupport/Root.h>
#include <TestSupport/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

AuthorizationItem adminItem = {kAuthorizationRightExecute, 0, nullptr, 0};
const AuthorizationRights adminRights = {1, &adminItem};

// The status AuthorizationCreateFromExternalForm gives in a child process of this one.
OSStatus redeemElsewhere(const AuthorizationExternalForm& form) {
    int ends[2];
    if (::pipe(ends) != 0) return errAuthorizationInternal;
    pid_t pid = ::fork();
    if (pid == 0) {
        AuthorizationRef reference = nullptr;
        OSStatus status = AuthorizationCreateFromExternalForm(&form, &reference);
        ssize_t written = ::write(ends[1], &status, sizeof status);
        ::_exit(written == sizeof status ? 0 : 1);
    }
    ::close(ends[1]);
    OSStatus status = errAuthorizationInternal;
    if (pid < 0 || ::read(ends[0], &status, sizeof status) != sizeof status)
        status = errAuthorizationInternal;
    ::close(ends[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return status;
}

class ExternalForms : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("the authority daemon runs as root");
        std::string socket = dir_.file("authority.sock");
        ::setenv(authorization::kAuthoritySocketEnvironment, socket.c_str(), 1);
        testsupport::ChildOptions options;
        options.standardError = dir_.file("authorityd.log");
        daemon_.emplace(AUTHORITYD, std::vector<std::string>{"authorityd", "--socket", socket},
                        options);
        ASSERT_TRUE(daemon_->started());
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(std::filesystem::exists(socket))
            << "authorityd did not start: " << testsupport::readFile(options.standardError);
    }

    void TearDown() override {
        ::unsetenv(authorization::kAuthoritySocketEnvironment);
        if (!daemon_) return;
        daemon_->signal(SIGTERM);
        std::optional<int> status = daemon_->wait();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << testsupport::readFile(dir_.file("authorityd.log"));
    }

    // A reference holding the administrator right (root is granted it without asking).
    static AuthorizationRef adminReference() {
        AuthorizationRef reference = nullptr;
        EXPECT_EQ(AuthorizationCreate(&adminRights, nullptr,
                                      kAuthorizationFlagExtendRights |
                                          kAuthorizationFlagInteractionAllowed,
                                      &reference),
                  errAuthorizationSuccess);
        return reference;
    }

    testsupport::TempDir dir_{"external-forms"};
    std::optional<testsupport::ChildProcess> daemon_;
};

TEST_F(ExternalForms, DestroyingRightsDropsTheFormsMadeFromThatReferenceOnly) {
    AuthorizationRef destroyed = adminReference();
    AuthorizationRef kept = adminReference();
    ASSERT_TRUE(destroyed && kept);
    AuthorizationExternalForm first, second, keptForm;
    ASSERT_EQ(AuthorizationMakeExternalForm(destroyed, &first), errAuthorizationSuccess);
    ASSERT_EQ(AuthorizationMakeExternalForm(destroyed, &second), errAuthorizationSuccess);
    ASSERT_EQ(AuthorizationMakeExternalForm(kept, &keptForm), errAuthorizationSuccess);
    EXPECT_EQ(redeemElsewhere(first), errAuthorizationSuccess);
    AuthorizationRef redeemed = nullptr;
    ASSERT_EQ(AuthorizationCreateFromExternalForm(&first, &redeemed), errAuthorizationSuccess);

    // Without the flag a freed reference's form still redeems.
    EXPECT_EQ(AuthorizationFree(kept, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    EXPECT_EQ(redeemElsewhere(keptForm), errAuthorizationSuccess);

    EXPECT_EQ(AuthorizationFree(destroyed, kAuthorizationFlagDestroyRights),
              errAuthorizationSuccess);
    EXPECT_EQ(redeemElsewhere(first), errAuthorizationInternalizeNotAllowed);
    EXPECT_EQ(redeemElsewhere(second), errAuthorizationInternalizeNotAllowed);
    EXPECT_EQ(redeemElsewhere(keptForm), errAuthorizationSuccess);
    // A reference redeemed before keeps the right it holds in its own process.
    EXPECT_EQ(AuthorizationCopyRights(redeemed, &adminRights, nullptr, kAuthorizationFlagDefaults,
                                      nullptr),
              errAuthorizationSuccess);
    EXPECT_EQ(AuthorizationFree(redeemed, kAuthorizationFlagDestroyRights),
              errAuthorizationSuccess);
}

} // namespace
