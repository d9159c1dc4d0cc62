// SPDX-License-Identifier: Apache-2.0
// A program that is not the Java program an item trusts does not pass as it: a native program
// of the user's own saved as java, with the JDK's libjvm.so loaded and a trusted jar on its
// command line, is asked about as any other program is.
#include "KeychainFixture.h"

#include <CoreFoundation/CFRef.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecTrustedApplication.h>
#include <TestSupport/TempDir.h>

#include <filesystem>
#include <fstream>

using cf::CFRef;
using keychaintest::addGeneric;
using keychaintest::KeychainFixture;
using keychaintest::run;

namespace {

// Has the item's every ACL trust this application alone.
void trustOnly(SecKeychainItemRef item, SecTrustedApplicationRef app) {
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item, &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    CFArrayRef acls = nullptr;
    ASSERT_EQ(SecAccessCopyACLList(access.get(), &acls), 0);
    const void* values[] = {app};
    auto apps = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    for (CFIndex i = 0; i < CFArrayGetCount(acls); ++i) {
        auto acl = static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(acls, i)));
        CFArrayRef oldApps = nullptr;
        CFStringRef description = nullptr;
        CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
        ASSERT_EQ(SecACLCopySimpleContents(acl, &oldApps, &description, &selector), 0);
        ASSERT_EQ(SecACLSetSimpleContents(acl, apps.get(), description, &selector), 0);
        if (oldApps) CFRelease(oldApps);
        if (description) CFRelease(description);
    }
    CFRelease(acls);
    ASSERT_EQ(SecKeychainItemSetAccess(item, access.get()), 0);
}

} // namespace

TEST_F(KeychainFixture, ANativeProgramNamedJavaIsNotTheJarItNames) {
    testsupport::TempDir dir("java-impostor");
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "app");
    std::string jar = dir.file("app/trusted.jar");
    std::ofstream(jar) << "a Java program the item trusts";
    SecTrustedApplicationRef rawApp = nullptr;
    ASSERT_EQ(SecTrustedApplicationCreateFromPath(jar.c_str(), &rawApp), 0);
    auto app = CFRef<SecTrustedApplicationRef>::adopt(rawApp);
    SecKeychainItemRef rawItem = nullptr;
    ASSERT_EQ(addGeneric("impostor.example", "kim", "secret", &rawItem), 0);
    auto item = CFRef<SecKeychainItemRef>::adopt(rawItem);
    trustOnly(item.get(), app.get());

    // The impostor's copy finds the build's libraries where its own does ($ORIGIN/../lib).
    std::string java = dir.file("bin/java");
    std::filesystem::path built(QUINTAVER_JAVA_IMPOSTOR);
    std::filesystem::copy_file(built, java);
    std::filesystem::create_directory_symlink(
        std::filesystem::canonical(built.parent_path() / "../lib"), dir.path() / "lib");
    std::filesystem::permissions(java, std::filesystem::perms::owner_all);
    struct Case {
        const char* what;
        const char* askpass; // forced; null: none
        std::string said;
    } cases[] = {
        {"no one to ask", nullptr, "status " + std::to_string(errSecInteractionNotAllowed)},
        {"the user says no", "/bin/false", "status " + std::to_string(errSecAuthFailed)},
        {"the user says yes", "/bin/true", "status 0"},
    };
    for (const Case& c : cases) {
        std::string command = "env -u SSH_ASKPASS -u SSH_ASKPASS_REQUIRE -u QUINTAVER_ASKPASS "
                              "-u QUINTAVER_ASKPASS_REQUIRE IMPOSTOR_SERVICE=impostor.example "
                              "IMPOSTOR_ACCOUNT=kim";
        if (c.askpass)
            command +=
                std::string(" QUINTAVER_ASKPASS_REQUIRE=force QUINTAVER_ASKPASS=") + c.askpass;
        command += " '" + java + "' -jar '" + jar + "'";
        auto out = run(command);
        EXPECT_EQ(out.status, 0) << c.what << ": " << out.text;
        EXPECT_EQ(out.text, c.said + "\n") << c.what;
    }
}
