// SPDX-License-Identifier: Apache-2.0
// KeychainFixture: what the keychain tests share: the skip when no private Secret Service
// runs, secret-tool and the session's commands run against it (whichever provider it is), and
// an empty default collection for each test.
#pragma once
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace keychaintest {

// The output of a shell command, and its exit status.
struct Output {
    int status;
    std::string text;
};

inline Output run(const std::string& command) {
    Output out{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.text.append(buffer, n);
    int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Locks the session's default collection (QUINTAVER_SECRET_LOCK, as the provider needs it);
// the command's exit status.
inline int lockDefaultCollection() {
    return run("eval \"$QUINTAVER_SECRET_LOCK\" >/dev/null").status;
}

// Every test starts from an empty default collection, in a session of its own.
class KeychainFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* missing = std::getenv("QUINTAVER_SECRET_SERVICE_MISSING");
        if (missing) GTEST_SKIP() << "no private Secret Service: " << missing;
        if (!std::getenv("QUINTAVER_KEYRING_PID"))
            GTEST_SKIP()
                << "no private Secret Service: run under tests/support/secret-service-session";
        SecKeychainSetUserInteractionAllowed(true);
        clear();
    }
    void TearDown() override {
        if (std::getenv("QUINTAVER_KEYRING_PID") && !HasFatalFailure()) clear();
    }

    // Deletes every item of every class, through the API itself, saying yes to every question
    // its access asks (items other programs added).
    static void clear() {
        struct Yes {
            Yes() {
                setenv("QUINTAVER_ASKPASS", "/bin/true", 1);
                setenv("QUINTAVER_ASKPASS_REQUIRE", "force", 1);
            }
            ~Yes() {
                unsetenv("QUINTAVER_ASKPASS");
                unsetenv("QUINTAVER_ASKPASS_REQUIRE");
            }
        } yes;
        SecKeychainSetUserInteractionAllowed(true);
        for (SecItemClass itemClass :
             {kSecGenericPasswordItemClass, kSecInternetPasswordItemClass}) {
            SecKeychainSearchRef search = nullptr;
            OSStatus status =
                SecKeychainSearchCreateFromAttributes(nullptr, itemClass, nullptr, &search);
            // A locked collection that hides its items (KeePassXC's) cannot be cleared.
            if (status == errSecInteractionNotAllowed) return;
            ASSERT_EQ(status, 0);
            SecKeychainItemRef item = nullptr;
            while (SecKeychainSearchCopyNext(search, &item) == 0) {
                SecKeychainItemDelete(item);
                CFRelease(item);
            }
            CFRelease(search);
        }
    }
};

// A password's bytes as text.
inline std::string password(UInt32 length, void* data) {
    return std::string(static_cast<const char*>(data), length);
}

// Adds a generic password to the default keychain.
inline OSStatus addGeneric(const std::string& service, const std::string& account,
                           const std::string& secret, SecKeychainItemRef* item = nullptr) {
    return SecKeychainAddGenericPassword(nullptr, service.size(), service.c_str(), account.size(),
                                         account.c_str(), secret.size(), secret.data(), item);
}

// Finds a generic password (null: any value); the password, when asked for, is copied and
// its buffer given back.
inline OSStatus findGeneric(const char* service, const char* account, std::string* secret,
                            SecKeychainItemRef* item = nullptr) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainFindGenericPassword(
        nullptr, service ? std::strlen(service) : 0, service, account ? std::strlen(account) : 0,
        account, secret ? &length : nullptr, secret ? &data : nullptr, item);
    if (status == 0 && secret) {
        *secret = password(length, data);
        SecKeychainItemFreeContent(nullptr, data);
    }
    return status;
}

} // namespace keychaintest
