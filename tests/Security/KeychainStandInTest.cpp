// SPDX-License-Identifier: Apache-2.0
// What the library does when the Secret Service misbehaves as providers now and then do, beside
// a stand-in service that misbehaves so on purpose (tests/Security/stand-in-secret-service,
// which names its mode in QUINTAVER_STAND_IN_SECRET_SERVICE; each test runs under its own).
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Skips unless the stand-in runs in that mode.
#define SKIP_UNLESS_STAND_IN(mode)                                                                 \
    do {                                                                                           \
        if (const char* missing = std::getenv("QUINTAVER_SECRET_SERVICE_MISSING"))                 \
            GTEST_SKIP() << "no stand-in Secret Service: " << missing;                             \
        const char* running = std::getenv("QUINTAVER_STAND_IN_SECRET_SERVICE");                    \
        if (!running || std::strcmp(running, mode) != 0)                                           \
            GTEST_SKIP() << "run under tests/Security/stand-in-secret-service " << (mode);         \
    } while (0)

// kwalletd refuses about one client key in 256 (one whose first byte is zero) with "Client
// public key size is invalid"; a new attempt brings a new key, and the call goes on.
TEST(KeychainStandIn, ASessionRefusedOnceIsAskedForAgain) {
    SKIP_UNLESS_STAND_IN("refuse-first-session");
    SecKeychainSetUserInteractionAllowed(false);
    UInt32 length = 0;
    void* data = nullptr;
    SecKeychainItemRef item = nullptr;
    // The service holds nothing: not finding it is the answer of a call that reached it.
    EXPECT_EQ(SecKeychainFindGenericPassword(nullptr, 12, "nowhere.test", 3, "ann", &length, &data,
                                             &item),
              errSecItemNotFound);
}

// kwalletd now and then loses a client's session just after opening it ("Can't find session"):
// a call that carries a secret is made once more on a session opened afresh, so the addition and
// the look-up both succeed, each having met the lost session once.
TEST(KeychainStandIn, ASessionTheServiceLostIsOpenedAfreshAndTheCallMadeAgain) {
    SKIP_UNLESS_STAND_IN("lose-session");
    SecKeychainSetUserInteractionAllowed(false);
    const std::string password = "kept across sessions";
    ASSERT_EQ(SecKeychainAddGenericPassword(nullptr, 9, "lost.test", 3, "ann",
                                            static_cast<UInt32>(password.size()), password.data(),
                                            nullptr),
              errSecSuccess);
    UInt32 length = 0;
    void* data = nullptr;
    ASSERT_EQ(
        SecKeychainFindGenericPassword(nullptr, 9, "lost.test", 3, "ann", &length, &data, nullptr),
        errSecSuccess);
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), password);
    SecKeychainItemFreeContent(nullptr, data);
}

// A provider that leaves the bus (exits, crashes) while its prompt is open never completes the
// prompt: the call that waits on it ends, with the keychain gone, instead of waiting for ever.
TEST(KeychainStandIn, AProviderGoneWhilePromptingEndsTheCall) {
    SKIP_UNLESS_STAND_IN("gone-while-prompting");
    SecKeychainSetUserInteractionAllowed(true);
    std::string service = "gone.test";
    SecKeychainAttribute wanted{kSecServiceItemAttr, static_cast<UInt32>(service.size()),
                                service.data()};
    SecKeychainAttributeList list{1, &wanted};
    SecKeychainSearchRef search = nullptr;
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecGenericPasswordItemClass, &list,
                                                    &search),
              errSecSuccess);
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(SecKeychainSearchCopyNext(search, &item), errSecSuccess);
    CFRelease(search);
    EXPECT_EQ(SecKeychainItemDelete(item), errSecNoSuchKeychain);
    CFRelease(item);
}

} // namespace
