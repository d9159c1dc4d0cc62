// SecTrustedApplication: applications by path and the SHA-256 of their executable.
#include "KeychainAccess.h"
#include "KeychainObjects.h"

#include <Linux/UniqueFd.h>
#include <Security/SecTrustedApplication.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keychain {

std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path) {
    linuxsys::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_checksum_free(checksum);
            return std::nullopt;
        }
        if (n == 0) break;
        g_checksum_update(checksum, buffer, n);
    }
    std::array<uint8_t, 32> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

std::optional<std::string> callingApplicationPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::nullopt;
    return std::string(path, static_cast<size_t>(n));
}

} // namespace keychain

OSStatus SecTrustedApplicationCreateFromPath(const char* path, SecTrustedApplicationRef* app) {
    if (!app) return errSecParam;
    std::string name;
    std::optional<std::array<uint8_t, 32>> digest;
    if (!path) {
        auto self = keychain::callingApplicationPath();
        if (!self) return errSecParam;
        name = *self;
        // The running executable itself, even when its file has been replaced since.
        digest = keychain::sha256OfFile("/proc/self/exe");
    } else {
        if (path[0] != '/') return errSecParam;
        name = path;
        digest = keychain::sha256OfFile(path);
    }
    if (!digest) return errSecParam;
    SecTrustedApplicationRef made = keychain::newTrustedApplication(std::move(name), *digest);
    if (!made) return errSecAllocate;
    *app = made;
    return errSecSuccess;
}

OSStatus SecTrustedApplicationCopyData(SecTrustedApplicationRef appRef, CFDataRef* data) {
    if (!keychain::isTrustedApplication(appRef) || !data) return errSecParam;
    CFDataRef made =
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(appRef->path.data()),
                     static_cast<CFIndex>(appRef->path.size()));
    if (!made) return errSecAllocate;
    *data = made;
    return errSecSuccess;
}
