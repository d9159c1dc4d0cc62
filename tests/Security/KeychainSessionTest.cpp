// SPDX-License-Identifier: Apache-2.0
// What changes the whole session, each run in a session of its own: a locked collection
// without interaction, and the session bus going away under a search (the calls give a
// status, never end the process).
#include "KeychainFixture.h"

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

using keychaintest::addGeneric;
using keychaintest::findGeneric;
using keychaintest::KeychainFixture;

namespace {

class KeychainLocked : public KeychainFixture {};
// Nothing to clear afterwards: the bus is gone.
class KeychainGone : public KeychainFixture {
    void TearDown() override {}
};

} // namespace

TEST_F(KeychainGone, BusGoneMidSearch) {
    const char* busPid = std::getenv("DBUS_SESSION_BUS_PID");
    if (!busPid) GTEST_SKIP() << "no DBUS_SESSION_BUS_PID to stop the bus with";
    for (const char* account : {"a", "b", "c"})
        ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, 12, "gone.example", 1, account, 2, "pw",
                                                nullptr),
                  0);
    SecKeychainSearchRef search = nullptr;
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecGenericPasswordItemClass, nullptr,
                                                    &search),
              0);
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(SecKeychainSearchCopyNext(search, &item), 0);
    ASSERT_EQ(kill(static_cast<pid_t>(std::atoi(busPid)), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SecKeychainItemRef next = nullptr;
    EXPECT_EQ(SecKeychainSearchCopyNext(search, &next), errSecNoSuchKeychain);
    UInt32 length = 0;
    void* data = nullptr;
    EXPECT_EQ(SecKeychainItemCopyContent(item, nullptr, nullptr, &length, &data),
              errSecNoSuchKeychain);
    EXPECT_EQ(SecKeychainFindGenericPassword(nullptr, 12, "gone.example", 0, nullptr, nullptr,
                                             nullptr, nullptr),
              errSecNoSuchKeychain);
    CFRelease(item);
    CFRelease(search);
}

TEST_F(KeychainLocked, WithoutInteraction) {
    ASSERT_EQ(addGeneric("locked.example", "jo", "pw"), 0);
    ASSERT_EQ(keychaintest::lockDefaultCollection(), 0);
    std::string secret;
    // No display to prompt on: the session has none.
    EXPECT_EQ(findGeneric("locked.example", "jo", &secret), errSecInteractionNotAllowed);
    SecKeychainSetUserInteractionAllowed(false);
    EXPECT_EQ(findGeneric("locked.example", "jo", &secret), errSecInteractionNotAllowed);
    EXPECT_EQ(addGeneric("new.example", "jo", "pw"), errSecInteractionNotAllowed);
    // The item is still found without its password.
    SecKeychainItemRef item = nullptr;
    EXPECT_EQ(findGeneric("locked.example", "jo", nullptr, &item), errSecInteractionNotAllowed);
}
