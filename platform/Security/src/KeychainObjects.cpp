// SPDX-License-Identifier: Apache-2.0
// KeychainObjects: the keychain types' registration, constructors and type tests.
#include "KeychainObjects.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>
#include <Security/SecTrustedApplication.h>

namespace {

// Two keychain objects are equal when they name the same collection path. So CFEqual treats
// separately made references to one collection as the same keychain.
Boolean keychainEqual(CFTypeRef a, CFTypeRef b) {
    return static_cast<const __SecKeychain*>(a)->path == static_cast<const __SecKeychain*>(b)->path;
}

// Only the keychain class gives an equality function; the other classes leave it null.
const CFRuntimeClass keychainClass = {"SecKeychain", _CFRuntimeDestroy<__SecKeychain>,
                                      keychainEqual, nullptr, nullptr};
const CFRuntimeClass itemClass = {"SecKeychainItem", _CFRuntimeDestroy<__SecKeychainItem>, nullptr,
                                  nullptr, nullptr};
const CFRuntimeClass searchClass = {"SecKeychainSearch", _CFRuntimeDestroy<__SecKeychainSearch>,
                                    nullptr, nullptr, nullptr};
const CFRuntimeClass accessClass = {"SecAccess", _CFRuntimeDestroy<__SecAccess>, nullptr, nullptr,
                                    nullptr};
const CFRuntimeClass aclClass = {"SecACL", _CFRuntimeDestroy<__SecACL>, nullptr, nullptr, nullptr};
const CFRuntimeClass applicationClass = {
    "SecTrustedApplication", _CFRuntimeDestroy<__SecTrustedApplication>, nullptr, nullptr, nullptr};

// Tests for null before calling CFGetTypeID, so a null reference is of no type rather than passed
// on.
bool isOf(CFTypeRef cf, CFTypeID type) {
    return cf && CFGetTypeID(cf) == type;
}

} // namespace

// The function-local static registers the class on the first call, and C++ runs that
// initialization once even with concurrent callers. Every later call returns the same id, and the
// other GetTypeID functions below work the same way.
CFTypeID SecKeychainGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&keychainClass);
    return id;
}
CFTypeID SecKeychainItemGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&itemClass);
    return id;
}
CFTypeID SecKeychainSearchGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&searchClass);
    return id;
}
CFTypeID SecAccessGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&accessClass);
    return id;
}
CFTypeID SecACLGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&aclClass);
    return id;
}
CFTypeID SecTrustedApplicationGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&applicationClass);
    return id;
}

namespace keychain {

// Returns null when the object cannot be made; the path is set only on success.
SecKeychainRef newKeychain(std::string path) {
    auto* keychain = _CFRuntimeNew<__SecKeychain>(SecKeychainGetTypeID());
    if (keychain) keychain->path = std::move(path);
    return keychain;
}

// Sets only the path and class; the libsecret item stays empty.
SecKeychainItemRef newItem(std::string path, SecItemClass itemClass) {
    auto* object = _CFRuntimeNew<__SecKeychainItem>(SecKeychainItemGetTypeID());
    if (object) {
        object->path = std::move(path);
        object->itemClass = itemClass;
    }
    return object;
}

// The path is read from the libsecret item's D-Bus proxy before the item is moved in, so the
// object records the path of the item it holds. If the object cannot be made, null is returned and
// the item is not kept.
SecKeychainItemRef newItem(GRef<SecretItem> item, SecItemClass itemClass) {
    SecKeychainItemRef object =
        newItem(std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()))), itemClass);
    if (object) object->item = std::move(item);
    return object;
}

SecTrustedApplicationRef newTrustedApplication(std::string path,
                                               const std::array<uint8_t, 32>& sha256,
                                               std::optional<JarSigner> signer) {
    auto* app = _CFRuntimeNew<__SecTrustedApplication>(SecTrustedApplicationGetTypeID());
    if (app) {
        app->path = std::move(path);
        app->sha256 = sha256;
        app->signer = std::move(signer);
    }
    return app;
}

SecACLRef newACL() {
    return _CFRuntimeNew<__SecACL>(SecACLGetTypeID());
}

// Returns either an access with an empty ACL array, whose CFType callbacks retain each SecACLRef
// added, or null. When the array cannot be made, the half-built access is released, so no caller
// gets an access without acls.
SecAccessRef newAccess() {
    auto* access = _CFRuntimeNew<__SecAccess>(SecAccessGetTypeID());
    if (!access) return nullptr;
    access->acls = cf::CFRef<CFMutableArrayRef>::adopt(
        CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!access->acls) {
        CFRelease(access);
        return nullptr;
    }
    return access;
}

bool isKeychain(CFTypeRef cf) {
    return isOf(cf, SecKeychainGetTypeID());
}
bool isItem(CFTypeRef cf) {
    return isOf(cf, SecKeychainItemGetTypeID());
}
bool isSearch(CFTypeRef cf) {
    return isOf(cf, SecKeychainSearchGetTypeID());
}
bool isAccess(CFTypeRef cf) {
    return isOf(cf, SecAccessGetTypeID());
}
bool isACL(CFTypeRef cf) {
    return isOf(cf, SecACLGetTypeID());
}
bool isTrustedApplication(CFTypeRef cf) {
    return isOf(cf, SecTrustedApplicationGetTypeID());
}

// NULL gives an empty scope, meaning every collection. A single keychain gives its one path, and
// an array of two keychains gives both paths in array order. A single element that is not a
// keychain makes the whole argument invalid.
std::optional<std::vector<std::string>> scopeOf(CFTypeRef keychainOrArray) {
    std::vector<std::string> scope;
    if (!keychainOrArray) return scope;
    if (isKeychain(keychainOrArray)) {
        scope.push_back(static_cast<SecKeychainRef>(const_cast<void*>(keychainOrArray))->path);
        return scope;
    }
    // Neither a keychain nor an array: invalid.
    if (CFGetTypeID(keychainOrArray) != CFArrayGetTypeID()) return std::nullopt;
    auto array = static_cast<CFArrayRef>(keychainOrArray);
    for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        if (!isKeychain(element)) return std::nullopt;
        scope.push_back(static_cast<SecKeychainRef>(const_cast<void*>(element))->path);
    }
    // An empty array names no keychain at all, unlike NULL.
    if (scope.empty()) return std::nullopt;
    return scope;
}

// An item lies in a collection when its path is the collection's path followed by '/' and more.
// With scope "/c/a", "/c/a/1" is in it, but "/c/ab/1" and "/c/a" itself are not. A null itemPath
// is read as "", so it lies only in the empty scope, which holds every item.
bool inScope(const std::vector<std::string>& scope, const char* itemPath) {
    if (scope.empty()) return true;
    std::string_view path(itemPath ? itemPath : "");
    for (const std::string& collection : scope)
        if (path.size() > collection.size() && path.starts_with(collection) &&
            path[collection.size()] == '/')
            return true;
    return false;
}

} // namespace keychain
