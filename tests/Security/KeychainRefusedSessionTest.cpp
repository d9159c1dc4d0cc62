// A Secret Service that refuses the session a client asks for is asked again: kwalletd refuses
// about one client key in 256 (one whose first byte is zero) with "Client public key size is
// invalid", and a new attempt brings a new key. Run under tests/Security/refusing-secret-service,
// whose service refuses the first session and then opens the next.
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(KeychainSession, ASessionRefusedOnceIsAskedForAgain) {
    if (const char* missing = std::getenv("QUINTAVER_SECRET_SERVICE_MISSING"))
        GTEST_SKIP() << "no stand-in Secret Service: " << missing;
    if (!std::getenv("QUINTAVER_REFUSING_SECRET_SERVICE"))
        GTEST_SKIP() << "run under tests/Security/refusing-secret-service";
    SecKeychainSetUserInteractionAllowed(false);
    UInt32 length = 0;
    void* data = nullptr;
    SecKeychainItemRef item = nullptr;
    // The service holds nothing: not finding it is the answer of a call that reached it.
    EXPECT_EQ(SecKeychainFindGenericPassword(nullptr, 12, "nowhere.test", 3, "ann", &length,
                                             &data, &item),
              errSecItemNotFound);
}

} // namespace
