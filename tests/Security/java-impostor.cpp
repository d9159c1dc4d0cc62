// SPDX-License-Identifier: Apache-2.0
// java-impostor: a native program the keychain suite runs under the name java, with the JDK's
// libjvm.so loaded and no JVM started, whatever its command line claims ("java -jar JAR"). It
// looks up the generic password of IMPOSTOR_SERVICE and IMPOSTOR_ACCOUNT and prints
// "status N"; exit status 2 when the JVM's library cannot be loaded.
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

int main() {
    if (!dlopen(QUINTAVER_LIBJVM, RTLD_NOW | RTLD_GLOBAL)) {
        std::fprintf(stderr, "java-impostor: %s\n", dlerror());
        return 2;
    }
    const char* service = std::getenv("IMPOSTOR_SERVICE");
    const char* account = std::getenv("IMPOSTOR_ACCOUNT");
    if (!service || !account) return 2;
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainFindGenericPassword(
        nullptr, static_cast<UInt32>(std::strlen(service)), service,
        static_cast<UInt32>(std::strlen(account)), account, &length, &data, nullptr);
    if (data) SecKeychainItemFreeContent(nullptr, data);
    std::printf("status %d\n", static_cast<int>(status));
    return 0;
}
