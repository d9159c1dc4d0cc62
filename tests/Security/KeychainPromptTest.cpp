// SPDX-License-Identifier: Apache-2.0
// The provider's own dialogs, answered by the test on the session's display as a user would:
// a locked collection opened through the provider's unlock prompt for an addition and for a
// look-up, and KeePassXC's confirmation of each client's access to an item. Each provider's run
// is a session of its own (tests/Security/CMakeLists.txt).
#include "KeychainFixture.h"

#include <TestSupport/ChildProcess.h>
#include <TestSupport/TempDir.h>

#include <cstdlib>
#include <string>

using keychaintest::addGeneric;
using keychaintest::findGeneric;
using keychaintest::KeychainFixture;
using keychaintest::lockDefaultCollection;
using keychaintest::run;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// While it lives, the process has the session's display, so the library may prompt; a command
// run meanwhile answers the provider's dialog on it.
class Prompting {
  public:
    Prompting() { setenv("DISPLAY", environment("QUINTAVER_SECRET_DISPLAY").c_str(), 1); }
    ~Prompting() { unsetenv("DISPLAY"); }
    Prompting(const Prompting&) = delete;
    Prompting& operator=(const Prompting&) = delete;
};

// A command of the session (an answer to a dialog) run beside the call that waits for it.
class Answer {
  public:
    Answer(const testsupport::TempDir& dir, const char* variable)
        : log_(dir.file(std::string(variable) + ".log")),
          child_("/bin/sh", {"sh", "-c", "eval \"$" + std::string(variable) + "\""}, {{}, log_}) {}
    // Whether the command answered a dialog; what it said otherwise.
    ::testing::AssertionResult answered() {
        auto status = child_.wait(std::chrono::seconds(60));
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no dialog answered: " << testsupport::readFile(log_);
    }

  private:
    std::string log_;
    testsupport::ChildProcess child_;
};

class KeychainPrompt : public KeychainFixture {
  protected:
    void SetUp() override {
        KeychainFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (environment("QUINTAVER_SECRET_ANSWER_UNLOCK").empty())
            GTEST_SKIP() << environment("QUINTAVER_SECRET_PROVIDER")
                         << ": no display to answer its dialogs on (needs Xvfb and xdotool)";
    }
};

} // namespace

TEST_F(KeychainPrompt, LockedCollectionOpensThroughTheProvidersPrompt) {
    testsupport::TempDir dir("keychain-prompt");
    ASSERT_EQ(run("printf pw | secret-tool store --label=locked service locked.example username "
                  "jo")
                  .status,
              0);
    ASSERT_EQ(lockDefaultCollection(), 0);
    {
        Prompting display;
        // Interaction turned off: no dialog, even with a display.
        SecKeychainSetUserInteractionAllowed(false);
        EXPECT_EQ(addGeneric("added.example", "jo", "new"), errSecInteractionNotAllowed);
        SecKeychainSetUserInteractionAllowed(true);
        // An addition to the locked collection opens it first (KWallet adds nothing to a
        // locked wallet, and asks nothing, when the item is created without that).
        Answer unlock(dir, "QUINTAVER_SECRET_ANSWER_UNLOCK");
        EXPECT_EQ(addGeneric("added.example", "jo", "new"), 0);
        EXPECT_TRUE(unlock.answered());
    }
    EXPECT_EQ(run("secret-tool lookup service added.example username jo").text, "new");

    ASSERT_EQ(lockDefaultCollection(), 0);
    std::string secret;
    EXPECT_EQ(findGeneric("locked.example", "jo", &secret), errSecInteractionNotAllowed);
    {
        Prompting display;
        Answer unlock(dir, "QUINTAVER_SECRET_ANSWER_UNLOCK");
        EXPECT_EQ(findGeneric("locked.example", "jo", &secret), 0);
        EXPECT_TRUE(unlock.answered());
    }
    EXPECT_EQ(secret, "pw");
}

// KeePassXC asks the user, for each client process, before it hands out an item's password
// (QUINTAVER_SECRET_CONFIRM=1 keeps its default). To the client the item is locked until then:
// without a way to ask the look-up fails, with one the provider's dialog is answered. secret-tool
// is another client and is asked about on its own.
TEST_F(KeychainPrompt, ProviderConfirmsEachClientsAccess) {
    if (environment("QUINTAVER_SECRET_ANSWER_ACCESS").empty())
        GTEST_SKIP() << environment("QUINTAVER_SECRET_PROVIDER")
                     << ": asks no confirmation of a client's access (only keepassxc, with "
                        "QUINTAVER_SECRET_CONFIRM=1)";
    testsupport::TempDir dir("keychain-confirm");
    ASSERT_EQ(run("printf tool | secret-tool store --label=confirm service confirm.example "
                  "username jo")
                  .status,
              0);
    std::string secret;
    EXPECT_EQ(findGeneric("confirm.example", "jo", &secret), errSecInteractionNotAllowed);
    {
        Prompting display;
        Answer allow(dir, "QUINTAVER_SECRET_ANSWER_ACCESS");
        EXPECT_EQ(findGeneric("confirm.example", "jo", &secret), 0);
        EXPECT_TRUE(allow.answered());
    }
    EXPECT_EQ(secret, "tool");

    ASSERT_EQ(addGeneric("ours.example", "jo", "ours"), 0);
    setenv("DISPLAY", environment("QUINTAVER_SECRET_DISPLAY").c_str(), 1);
    Answer allow(dir, "QUINTAVER_SECRET_ANSWER_ACCESS");
    auto looked = run("secret-tool lookup service ours.example username jo");
    unsetenv("DISPLAY");
    EXPECT_TRUE(allow.answered());
    EXPECT_EQ(looked.text, "ours");
}
