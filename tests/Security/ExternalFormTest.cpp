// SPDX-License-Identifier: Apache-2.0
// External forms against an authority daemon of the test's own, redeemed by another process of
// the same user: they last until the reference they were made from is freed with
// kAuthorizationFlagDestroyRights, and that drops only that reference's forms.
#include "AuthorityDaemonFixture.h"

#include <Security/Authorization.h>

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

class ExternalForms : public authoritytest::AuthorityDaemon {
  protected:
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
