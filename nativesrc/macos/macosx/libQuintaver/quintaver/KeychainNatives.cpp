// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.KeychainNatives: generic and internet passwords stored
// (added, or the password of the item found replaced, in one call: <Security/KeychainStore.h>),
// found and deleted in the keychains.
#include "JNIFrame.h"

#include <CoreFoundation/CFRef.h>
#include <Security/KeychainStore.h>
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <cstring>
#include <functional>

namespace {

// A Java string as the keychain calls take it: UTF-8 and its length.
struct Text {
    // Converted once here; whether the conversion succeeded is what operator bool reports, and
    // every caller checks that before reading get() or length().
    Text(JNIEnv* env, jstring string) : chars(env, string) {}
    explicit operator bool() const { return static_cast<bool>(chars); }
    // The byte count the keychain calls take, counted with strlen up to the first NUL byte.
    UInt32 length() const { return static_cast<UInt32>(std::strlen(chars.get())); }
    const char* get() const { return chars.get(); }
    jni::UTF8Chars chars;
};

// The look-up of one kind of password: the password (when wanted) and the item.
using Find = std::function<OSStatus(UInt32* length, void** data, SecKeychainItemRef* item)>;

// The password found, as a new byte[], the platform's buffer wiped; null with the status.
jbyteArray findPassword(JNIEnv* env, const Find& find, jintArray status) {
    // Zeroed first, so a failed look-up leaves no length and a null data pointer for the free
    // below.
    UInt32 length = 0;
    void* data = nullptr;
    // A null item pointer asks the look-up for the password alone, with no item reference to
    // release.
    OSStatus result = find(&length, &data, nullptr);
    jbyteArray password = result == errSecSuccess
                              ? jni::newByteArray(env, data, static_cast<jsize>(length))
                              : nullptr;
    // Runs after the copy into the Java array, whether or not the look-up succeeded, so the
    // platform's buffer is never read after this.
    SecKeychainItemFreeContent(nullptr, data);
    // A password found but not copied into a new array becomes errSecAllocate, so the caller never
    // gets a success status with a null array.
    if (result == errSecSuccess && !password) result = errSecAllocate;
    jni::storeStatus(env, status, result);
    return password;
}

// Asks for the item only: null length and data pointers fetch no password.
OSStatus deleteFound(const Find& find) {
    SecKeychainItemRef found = nullptr;
    OSStatus status = find(nullptr, nullptr, &found);
    // A missing item or failed look-up returns the look-up's own status, and nothing is deleted.
    if (status != errSecSuccess) return status;
    // Takes over the item reference the look-up handed back before the delete uses it.
    auto item = cf::CFRef<SecKeychainItemRef>::adopt(found);
    return SecKeychainItemDelete(item.get());
}

// A generic password's key, and its calls.
struct Generic {
    Generic(JNIEnv* env, jstring service, jstring account)
        : service(env, service), account(env, account) {}
    // Both strings must have converted; a false key makes each generic native return errSecParam
    // without calling the keychain.
    explicit operator bool() const { return service && account; }

    // The lambda captures this, so the Find must not outlive the key; every native uses it before
    // its key goes out of scope.
    Find find() const {
        return [this](UInt32* length, void** data, SecKeychainItemRef* item) {
            return SecKeychainFindGenericPassword(nullptr, service.length(), service.get(),
                                                  account.length(), account.get(), length, data,
                                                  item);
        };
    }
    // The secret's size is narrowed to UInt32 for the keychain call.
    OSStatus store(const jni::SecretBytes& secret) const {
        return keychain::storeGenericPassword(service.length(), service.get(), account.length(),
                                              account.get(), static_cast<UInt32>(secret.size()),
                                              secret.data());
    }

    Text service;
    Text account;
};

// An internet password's key, and its calls.
struct Internet {
    // The port is narrowed to UInt16, but portInRange records whether the jint fitted. For
    // example, 70000 would wrap to 4464 and -1 to 65535; both are rejected instead of being used
    // as wrapped values.
    Internet(JNIEnv* env, jstring server, jstring domain, jstring account, jstring path, jint port,
             jint protocol, jint authentication)
        : server(env, server), domain(env, domain), account(env, account), path(env, path),
          port(static_cast<UInt16>(port)), protocol(static_cast<SecProtocolType>(protocol)),
          authentication(static_cast<SecAuthenticationType>(authentication)),
          portInRange(port >= 0 && port <= 0xffff) {}
    // All four strings and the port must be valid. A false key gives errSecParam, so a wrapped
    // port never reaches the keychain.
    explicit operator bool() const { return server && domain && account && path && portInRange; }

    // Captures this, like Generic::find, so it has the same lifetime rule.
    Find find() const {
        return [this](UInt32* length, void** data, SecKeychainItemRef* item) {
            return SecKeychainFindInternetPassword(nullptr, server.length(), server.get(),
                                                   domain.length(), domain.get(), account.length(),
                                                   account.get(), path.length(), path.get(), port,
                                                   protocol, authentication, length, data, item);
        };
    }
    OSStatus store(const jni::SecretBytes& secret) const {
        return keychain::storeInternetPassword(
            server.length(), server.get(), domain.length(), domain.get(), account.length(),
            account.get(), path.length(), path.get(), port, protocol, authentication,
            static_cast<UInt32>(secret.size()), secret.data());
    }

    Text server;
    Text domain;
    Text account;
    Text path;
    UInt16 port;
    SecProtocolType protocol;
    SecAuthenticationType authentication;
    bool portInRange;
};

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_KeychainNatives_storeGeneric(JNIEnv* env, jclass,
                                                                                jstring service,
                                                                                jstring account,
                                                                                jbyteArray secret) {
    // The key and the secret are both converted before either is checked. If either fails, the
    // result is errSecParam and the keychain is never touched.
    Generic key(env, service, account);
    jni::SecretBytes password(env, secret);
    if (!key || !password) return errSecParam;
    return key.store(password);
}

JNIEXPORT jbyteArray JNICALL Java_com_quenlark_quintaver_KeychainNatives_findGeneric(
    JNIEnv* env, jclass, jstring service, jstring account, jintArray status) {
    Generic key(env, service, account);
    // Reports a bad key the same way findPassword reports a failed look-up: status stored, null
    // returned.
    if (!key) {
        jni::storeStatus(env, status, errSecParam);
        return nullptr;
    }
    return findPassword(env, key.find(), status);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_KeychainNatives_deleteGeneric(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring service,
                                                                                 jstring account) {
    Generic key(env, service, account);
    if (!key) return errSecParam;
    // Only the item the look-up returns is deleted.
    return deleteFound(key.find());
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_KeychainNatives_storeInternet(
    JNIEnv* env, jclass, jstring server, jstring domain, jstring account, jstring path, jint port,
    jint protocol, jint authentication, jbyteArray secret) {
    // The same checks as storeGeneric, plus the port's range through Internet's operator bool.
    Internet key(env, server, domain, account, path, port, protocol, authentication);
    jni::SecretBytes password(env, secret);
    if (!key || !password) return errSecParam;
    return key.store(password);
}

JNIEXPORT jbyteArray JNICALL Java_com_quenlark_quintaver_KeychainNatives_findInternet(
    JNIEnv* env, jclass, jstring server, jstring domain, jstring account, jstring path, jint port,
    jint protocol, jint authentication, jintArray status) {
    Internet key(env, server, domain, account, path, port, protocol, authentication);
    // A bad key, including an out-of-range port, is stored as errSecParam before any look-up.
    if (!key) {
        jni::storeStatus(env, status, errSecParam);
        return nullptr;
    }
    return findPassword(env, key.find(), status);
}

JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_KeychainNatives_deleteInternet(
    JNIEnv* env, jclass, jstring server, jstring domain, jstring account, jstring path, jint port,
    jint protocol, jint authentication) {
    Internet key(env, server, domain, account, path, port, protocol, authentication);
    if (!key) return errSecParam;
    // The look-up's status comes back unchanged when no item matches.
    return deleteFound(key.find());
}

} // extern "C"
