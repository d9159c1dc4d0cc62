// SPDX-License-Identifier: Apache-2.0
// The keychain's first connection leaves the process's SIGPIPE disposition as it found it, at
// every moment: a JVM that checks its handlers (-Xcheck:jni) reports a change however brief.
// Run by tests/Security/no-signal-changes, which watches the process's rt_sigaction calls.
#include <Security/SecKeychain.h>

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

void jvmLikeHandler(int) {}

TEST(KeychainSignals, TheFirstConnectionLeavesSigpipeAsItFoundIt) {
    // No Secret Service: the connection is still attempted, which makes GLib's socket class.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quintaver-no-bus", 1);
    struct sigaction mine {};
    mine.sa_handler = jvmLikeHandler;
    ASSERT_EQ(::sigaction(SIGPIPE, &mine, nullptr), 0);

    SecKeychainRef keychain = nullptr;
    EXPECT_EQ(SecKeychainCopyDefault(&keychain), errSecNoSuchKeychain);

    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &jvmLikeHandler);
}

} // namespace
