// Access objects, ACLs and trusted applications, kept with items in gnome-keyring, and the
// decryption check with its askpass confirmation.
#include "KeychainFixture.h"

#include <CoreFoundation/CFRef.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecTrustedApplication.h>
#include <TestSupport/ChildProcess.h>
#include <TestSupport/TempDir.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

using cf::CFRef;
using keychaintest::KeychainFixture;
using keychaintest::run;

namespace {

SecKeychainItemRef addItem(const char* service) {
    SecKeychainItemRef item = nullptr;
    EXPECT_EQ(SecKeychainAddGenericPassword(nullptr, std::strlen(service), service, 3, "kim", 2,
                                            "pw", &item),
              0);
    return item;
}

CFRef<SecACLRef> aclAt(SecAccessRef access, CFIndex index) {
    CFArrayRef list = nullptr;
    EXPECT_EQ(SecAccessCopyACLList(access, &list), 0);
    auto acl = CFRef<SecACLRef>::retain(
        static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, index))));
    CFRelease(list);
    return acl;
}

OSStatus readPassword(SecKeychainItemRef item) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainItemCopyContent(item, nullptr, nullptr, &length, &data);
    SecKeychainItemFreeContent(nullptr, data);
    return status;
}

std::string askpass(const testsupport::TempDir& dir, int answer) {
    std::string path = dir.file("askpass" + std::to_string(answer));
    std::ofstream(path) << "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\n"
                           "printf '%s' \"$1\" > "
                        << dir.file("question") << "\nexit " << answer << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// Sets the decrypting ACL (the first of a new item's access) to trust only these applications.
void trustOnly(SecKeychainItemRef item, CFArrayRef apps) {
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item, &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    auto acl = aclAt(access.get(), 0);
    CFArrayRef oldApps = nullptr;
    CFStringRef description = nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
    ASSERT_EQ(SecACLCopySimpleContents(acl.get(), &oldApps, &description, &selector), 0);
    ASSERT_EQ(SecACLSetSimpleContents(acl.get(), apps, description, &selector), 0);
    if (oldApps) CFRelease(oldApps);
    CFRelease(description);
    ASSERT_EQ(SecKeychainItemSetAccess(item, access.get()), 0);
}

} // namespace

TEST_F(KeychainFixture, NewItemTrustsItsApplicationForDecryption) {
    auto item = CFRef<SecKeychainItemRef>::adopt(addItem("acl.example"));
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    CFArrayRef list = nullptr;
    ASSERT_EQ(SecAccessCopyACLList(access.get(), &list), 0);
    ASSERT_EQ(CFArrayGetCount(list), 2);
    CFRelease(list);

    auto decrypt = aclAt(access.get(), 0);
    CSSM_ACL_AUTHORIZATION_TAG tags[256];
    uint32_t count = 256;
    ASSERT_EQ(SecACLGetAuthorizations(decrypt.get(), tags, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(tags[0], CSSM_ACL_AUTHORIZATION_DECRYPT);
    CFArrayRef apps = nullptr;
    CFStringRef description = nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
    ASSERT_EQ(SecACLCopySimpleContents(decrypt.get(), &apps, &description, &selector), 0);
    ASSERT_NE(apps, nullptr);
    ASSERT_EQ(CFArrayGetCount(apps), 1);
    CFDataRef data = nullptr;
    ASSERT_EQ(SecTrustedApplicationCopyData(static_cast<SecTrustedApplicationRef>(
                                                const_cast<void*>(CFArrayGetValueAtIndex(apps, 0))),
                                            &data),
              0);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
        self);
    CFRelease(data);
    CFRelease(apps);
    CFRelease(description);
    EXPECT_EQ(readPassword(item.get()), 0);

    // An item another program stored has one ACL trusting every application for everything.
    ASSERT_EQ(
        run("printf x | secret-tool store --label=other service other.example username kim").status,
        0);
    SecKeychainItemRef otherRaw = nullptr;
    ASSERT_EQ(SecKeychainFindGenericPassword(nullptr, 13, "other.example", 0, nullptr, nullptr,
                                             nullptr, &otherRaw),
              0);
    auto other = CFRef<SecKeychainItemRef>::adopt(otherRaw);
    ASSERT_EQ(SecKeychainItemCopyAccess(other.get(), &raw), 0);
    auto otherAccess = CFRef<SecAccessRef>::adopt(raw);
    ASSERT_EQ(SecAccessCopyACLList(otherAccess.get(), &list), 0);
    ASSERT_EQ(CFArrayGetCount(list), 1);
    CFRelease(list);
    auto any = aclAt(otherAccess.get(), 0);
    count = 256;
    ASSERT_EQ(SecACLGetAuthorizations(any.get(), tags, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(tags[0], CSSM_ACL_AUTHORIZATION_ANY);
    ASSERT_EQ(SecACLCopySimpleContents(any.get(), &apps, &description, &selector), 0);
    EXPECT_EQ(apps, nullptr);
    EXPECT_EQ(description, nullptr);
}

TEST_F(KeychainFixture, SimpleContentsSurviveTheItem) {
    auto item = CFRef<SecKeychainItemRef>::adopt(addItem("contents.example"));
    const void* apps[3] = {};
    const char* paths[] = {"/bin/sh", "/bin/true", "/bin/false"};
    for (int i = 0; i < 3; ++i) {
        SecTrustedApplicationRef app = nullptr;
        ASSERT_EQ(SecTrustedApplicationCreateFromPath(paths[i], &app), 0);
        apps[i] = app;
    }
    auto list = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, apps, 3, &kCFTypeArrayCallBacks));
    for (const void* app : apps)
        CFRelease(app);
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    auto acl = aclAt(access.get(), 1);
    const UniChar units[] = {'C', 0xe9, 0x4e2d, 0xd83d, 0xde00};
    auto description =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(kCFAllocatorDefault, units, 5));
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{65535, 65535};
    ASSERT_EQ(SecACLSetSimpleContents(acl.get(), list.get(), description.get(), &selector), 0);
    ASSERT_EQ(SecKeychainItemSetAccess(item.get(), access.get()), 0);

    // Read back from the service, through a new access object.
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &raw), 0);
    auto again = CFRef<SecAccessRef>::adopt(raw);
    auto stored = aclAt(again.get(), 1);
    CFArrayRef gotApps = nullptr;
    CFStringRef gotDescription = nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR gotSelector{};
    ASSERT_EQ(SecACLCopySimpleContents(stored.get(), &gotApps, &gotDescription, &gotSelector), 0);
    ASSERT_EQ(CFArrayGetCount(gotApps), 3);
    for (CFIndex i = 0; i < 3; ++i) {
        CFDataRef data = nullptr;
        ASSERT_EQ(
            SecTrustedApplicationCopyData(static_cast<SecTrustedApplicationRef>(const_cast<void*>(
                                              CFArrayGetValueAtIndex(gotApps, i))),
                                          &data),
            0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                              CFDataGetLength(data)),
                  paths[i]);
        CFRelease(data);
    }
    ASSERT_EQ(CFStringGetLength(gotDescription), 5);
    UniChar back[5];
    CFStringGetCharacters(gotDescription, CFRangeMake(0, 5), back);
    EXPECT_EQ(std::memcmp(back, units, sizeof units), 0);
    EXPECT_EQ(gotSelector.version, 65535);
    EXPECT_EQ(gotSelector.flags, 65535);
    CFRelease(gotApps);
    CFRelease(gotDescription);

    // A null description is refused, and an application list of something else.
    EXPECT_EQ(SecACLSetSimpleContents(acl.get(), nullptr, nullptr, &selector), errSecParam);
    const void* notApps[] = {description.get()};
    auto bad = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, notApps, 1, &kCFTypeArrayCallBacks));
    EXPECT_EQ(SecACLSetSimpleContents(acl.get(), bad.get(), description.get(), &selector),
              errSecParam);
}

TEST_F(KeychainFixture, ApplicationsOffTheListAreAskedOrRefused) {
    testsupport::TempDir dir("keychain-askpass");
    auto item = CFRef<SecKeychainItemRef>::adopt(addItem("guarded.example"));
    SecTrustedApplicationRef other = nullptr;
    ASSERT_EQ(SecTrustedApplicationCreateFromPath("/bin/true", &other), 0);
    const void* values[] = {other};
    auto apps = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    CFRelease(other);
    trustOnly(item.get(), apps.get());

    unsetenv("SSH_ASKPASS");
    EXPECT_EQ(readPassword(item.get()), errSecInteractionNotAllowed);
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    setenv("SSH_ASKPASS", askpass(dir, 1).c_str(), 1);
    EXPECT_EQ(readPassword(item.get()), errSecAuthFailed);
    setenv("SSH_ASKPASS", askpass(dir, 0).c_str(), 1);
    EXPECT_EQ(readPassword(item.get()), 0);
    EXPECT_NE(testsupport::readFile(dir.file("question")).find("guarded.example"),
              std::string::npos);
    // Prompting turned off: no one is asked.
    SecKeychainSetUserInteractionAllowed(false);
    EXPECT_EQ(readPassword(item.get()), errSecInteractionNotAllowed);
    SecKeychainSetUserInteractionAllowed(true);
    unsetenv("SSH_ASKPASS");
    unsetenv("SSH_ASKPASS_REQUIRE");

    // Trusting the calling application again, by path and contents, allows it.
    SecTrustedApplicationRef self = nullptr;
    ASSERT_EQ(SecTrustedApplicationCreateFromPath(nullptr, &self), 0);
    const void* selfValues[] = {self};
    auto selfApps = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, selfValues, 1, &kCFTypeArrayCallBacks));
    CFRelease(self);
    trustOnly(item.get(), selfApps.get());
    EXPECT_EQ(readPassword(item.get()), 0);
}

TEST(TrustedApplication, PathsMustNameReadableFiles) {
    SecTrustedApplicationRef none = nullptr;
    EXPECT_EQ(SecTrustedApplicationCreateFromPath("relative/path", &none), errSecParam);
    EXPECT_EQ(SecTrustedApplicationCreateFromPath("/no/such/file", &none), errSecParam);
    EXPECT_EQ(none, nullptr);
}
