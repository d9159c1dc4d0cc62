// SPDX-License-Identifier: Apache-2.0
// SecTrustedApplication: applications by path and the SHA-256 of their file, and signed jars by
// their signer (KeychainApplication.h).
#include "KeychainApplication.h"
#include "KeychainObjects.h"

#include <Security/SecTrustedApplication.h>

// A null path names the calling application; any other path must be absolute. When the lookup
// yields no application the result is errSecParam; otherwise the new object holds its path, file
// SHA-256 and signer.
OSStatus SecTrustedApplicationCreateFromPath(const char* path, SecTrustedApplicationRef* app) {
    if (!app) return errSecParam;
    std::optional<keychain::Application> named;
    if (!path) {
        named = keychain::callingApplication();
    } else {
        if (path[0] != '/') return errSecParam;
        named = keychain::applicationOfFile(path);
    }
    if (!named) return errSecParam;
    SecTrustedApplicationRef made =
        keychain::newTrustedApplication(std::move(named->path), named->sha256, named->signer);
    if (!made) return errSecAllocate;
    *app = made;
    return errSecSuccess;
}

// The data is the application's path bytes, with no terminating NUL; the caller releases it.
OSStatus SecTrustedApplicationCopyData(SecTrustedApplicationRef appRef, CFDataRef* data) {
    if (!keychain::isTrustedApplication(appRef) || !data) return errSecParam;
    CFDataRef made =
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(appRef->path.data()),
                     static_cast<CFIndex>(appRef->path.size()));
    if (!made) return errSecAllocate;
    *data = made;
    return errSecSuccess;
}
