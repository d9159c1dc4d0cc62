// SPDX-License-Identifier: Apache-2.0
// KeychainObjects: the CoreFoundation objects behind SecKeychainRef, SecKeychainItemRef,
// SecKeychainSearchRef, SecAccessRef, SecACLRef and SecTrustedApplicationRef.
#pragma once
#include "JarSignature.h"
#include "KeychainService.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFRuntime.h>
#include <Security/SecACL.h>
#include <Security/SecKeychainItem.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A collection, by its D-Bus object path.
struct __SecKeychain {
    CFRuntimeBase base;
    std::string path;
};

// An item of a collection, by its object path. The item object libsecret reads and changes it
// through is made when a call first needs it, so a look-up that only hands the item out asks the
// service nothing more. Deleting it leaves the object naming nothing.
struct __SecKeychainItem {
    CFRuntimeBase base;
    std::mutex lock;
    std::string path;
    keychain::GRef<SecretItem> item; // empty until first needed, and once deleted
    bool deleted = false;
    SecItemClass itemClass = 0;
};

// The object paths of the items a search found, handed out one by one.
struct __SecKeychainSearch {
    CFRuntimeBase base;
    std::mutex lock;
    std::vector<std::string> paths;
    size_t next = 0;
    SecItemClass itemClass = 0;
};

// An application by its file's path and contents' SHA-256, and, for a signed jar, by its signer
// (KeychainApplication.h).
struct __SecTrustedApplication {
    CFRuntimeBase base;
    std::string path;
    std::array<uint8_t, 32> sha256{};
    std::optional<keychain::JarSigner> signer;
};

struct __SecACL {
    CFRuntimeBase base;
    mutable std::mutex lock;
    std::vector<CSSM_ACL_AUTHORIZATION_TAG> tags;
    cf::CFRef<CFArrayRef> applications; // null: every application
    cf::CFRef<CFStringRef> description; // null: none
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{CSSM_ACL_KEYCHAIN_PROMPT_CURRENT_VERSION, 0};
};

struct __SecAccess {
    CFRuntimeBase base;
    cf::CFRef<CFMutableArrayRef> acls; // of SecACLRef, held by the access
};

namespace keychain {

SecKeychainRef newKeychain(std::string path);
SecKeychainItemRef newItem(GRef<SecretItem> item, SecItemClass itemClass);
SecKeychainItemRef newItem(std::string path, SecItemClass itemClass);
SecTrustedApplicationRef newTrustedApplication(std::string path,
                                               const std::array<uint8_t, 32>& sha256,
                                               std::optional<JarSigner> signer = std::nullopt);
SecACLRef newACL();
SecAccessRef newAccess();

// Whether cf is an object of the type.
bool isKeychain(CFTypeRef cf);
bool isItem(CFTypeRef cf);
bool isSearch(CFTypeRef cf);
bool isAccess(CFTypeRef cf);
bool isACL(CFTypeRef cf);
bool isTrustedApplication(CFTypeRef cf);

// The collection paths a keychain-or-array names: empty for NULL (every collection); nothing
// when it is neither a keychain nor an array of keychains.
std::optional<std::vector<std::string>> scopeOf(CFTypeRef keychainOrArray);
// Whether the item at itemPath lies in the scope.
bool inScope(const std::vector<std::string>& scope, const char* itemPath);

} // namespace keychain
