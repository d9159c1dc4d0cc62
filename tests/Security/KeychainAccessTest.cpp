// SPDX-License-Identifier: Apache-2.0
// Access objects, ACLs and trusted applications, kept with items in gnome-keyring, and the
// decryption check with its askpass confirmation.
#include "KeychainFixture.h"

#include <CoreFoundation/CFRef.h>
#include <Security/SecACL.h>
#include <Security/SecAccess.h>
#include <Security/SecTrustedApplication.h>
#include <TestSupport/ChildProcess.h>
#include <TestSupport/TempDir.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using cf::CFRef;
using keychaintest::KeychainFixture;
using keychaintest::run;

namespace {

// Stores a generic password in the default keychain with account "kim" and password "pw"; the
// length arguments count bytes (3 and 2, the service's from strlen). The caller owns the returned
// reference, and every test adopts it into a CFRef.
SecKeychainItemRef addItem(const char* service) {
    SecKeychainItemRef item = nullptr;
    EXPECT_EQ(SecKeychainAddGenericPassword(nullptr, std::strlen(service), service, 3, "kim", 2,
                                            "pw", &item),
              0);
    return item;
}

// Returns one ACL of an access object by its position in the copied list. The ACL is retained
// before the list is released, so the returned reference stays valid after the list is gone.
CFRef<SecACLRef> aclAt(SecAccessRef access, CFIndex index) {
    CFArrayRef list = nullptr;
    EXPECT_EQ(SecAccessCopyACLList(access, &list), 0);
    auto acl = CFRef<SecACLRef>::retain(
        static_cast<SecACLRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, index))));
    CFRelease(list);
    return acl;
}

// Reads the item's content and reports only the status, freeing whatever was returned. Decrypting
// is what the first ACL guards, so this status is what the tests compare against
// errSecInteractionNotAllowed, errSecAuthFailed or success.
OSStatus readPassword(SecKeychainItemRef item) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainItemCopyContent(item, nullptr, nullptr, &length, &data);
    SecKeychainItemFreeContent(nullptr, data);
    return status;
}

// The item's password as its reference reads it; "" when it cannot be read.
std::string passwordOf(SecKeychainItemRef item) {
    UInt32 length = 0;
    void* data = nullptr;
    // Any failure gives "", so a failed read and an empty password look the same to callers.
    if (SecKeychainItemCopyContent(item, nullptr, nullptr, &length, &data) != 0) return "";
    std::string password(static_cast<const char*>(data), length);
    SecKeychainItemFreeContent(nullptr, data);
    return password;
}

// Writes an askpass script whose exit status is the answer: tests use 0 as yes (success) and 1 as
// no (errSecAuthFailed). It exits 9 unless SSH_ASKPASS_PROMPT is "confirm". It writes its first
// argument, the question, into dir/question, replacing any earlier one. The answer is part of the
// file name, so scripts with different answers can exist side by side.
std::string askpass(const testsupport::TempDir& dir, int answer) {
    std::string path = dir.file("askpass" + std::to_string(answer));
    std::ofstream(path) << "#!/bin/sh\n[ \"$SSH_ASKPASS_PROMPT\" = confirm ] || exit 9\n"
                           "printf '%s' \"$1\" > "
                        << dir.file("question") << "\nexit " << answer << "\n";
    // The script is run as a program, so it needs execute permission.
    chmod(path.c_str(), 0755);
    return path;
}

// Sets the decrypting ACL (the first of a new item's access; index 1 is the one for the rest)
// to trust only these applications.
void trustOnly(SecKeychainItemRef item, CFArrayRef apps, CFIndex index = 0) {
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item, &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    auto acl = aclAt(access.get(), index);
    CFArrayRef oldApps = nullptr;
    CFStringRef description = nullptr;
    CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR selector{};
    // The current description and selector are copied so that only the application list changes
    // when they are set again.
    ASSERT_EQ(SecACLCopySimpleContents(acl.get(), &oldApps, &description, &selector), 0);
    ASSERT_EQ(SecACLSetSimpleContents(acl.get(), apps, description, &selector), 0);
    if (oldApps) CFRelease(oldApps);
    CFRelease(description);
    // Changes to the ACL object reach the item only when the whole access is written back here.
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
    // A new item has two ACLs: index 0 for decrypting and index 1 for everything else.
    ASSERT_EQ(CFArrayGetCount(list), 2);
    CFRelease(list);

    auto decrypt = aclAt(access.get(), 0);
    CSSM_ACL_AUTHORIZATION_TAG tags[256];
    // count is in-out: on entry the room in tags (256), on return the number of tags written.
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
    // readlink does not add a terminator, so the buffer starts zeroed and one byte is held back
    // for it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // A trusted application's data is its path, so the single entry must be this test's own
    // executable.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
        self);
    CFRelease(data);
    CFRelease(apps);
    CFRelease(description);
    // The reader is the trusted application, so decrypting succeeds without any question.
    EXPECT_EQ(readPassword(item.get()), 0);
    // The rest (changing the access, deleting the item...) is the adding application's too.
    auto rest = aclAt(access.get(), 1);
    // The previous call left count at 1; it is reset so the buffer's full size is offered again.
    count = 256;
    ASSERT_EQ(SecACLGetAuthorizations(rest.get(), tags, &count), 0);
    std::vector<CSSM_ACL_AUTHORIZATION_TAG> restTags(tags, tags + count);
    // Checks only that these two tags are present; the ACL may grant others too.
    for (CSSM_ACL_AUTHORIZATION_TAG tag :
         {CSSM_ACL_AUTHORIZATION_CHANGE_ACL, CSSM_ACL_AUTHORIZATION_DELETE})
        EXPECT_NE(std::find(restTags.begin(), restTags.end(), tag), restTags.end()) << tag;
    ASSERT_EQ(SecACLCopySimpleContents(rest.get(), &apps, &description, &selector), 0);
    ASSERT_NE(apps, nullptr) << "every application may change the item";
    ASSERT_EQ(CFArrayGetCount(apps), 1);
    ASSERT_EQ(SecTrustedApplicationCopyData(static_cast<SecTrustedApplicationRef>(
                                                const_cast<void*>(CFArrayGetValueAtIndex(apps, 0))),
                                            &data),
              0);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
        self);
    CFRelease(data);
    CFRelease(apps);
    CFRelease(description);

    // An item another program stored has one ACL trusting every application for everything.
    ASSERT_EQ(
        run("printf x | secret-tool store --label=other service other.example username kim").status,
        0);
    SecKeychainItemRef otherRaw = nullptr;
    // 13 is the byte length of "other.example".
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
    // A null application list and a null description are how an ACL that trusts any application
    // reads back.
    EXPECT_EQ(apps, nullptr);
    EXPECT_EQ(description, nullptr);
}

TEST_F(KeychainFixture, SimpleContentsSurviveTheItem) {
    auto item = CFRef<SecKeychainItemRef>::adopt(addItem("contents.example"));
    // Three trusted applications in a known order; the read-back below compares them position by
    // position.
    const void* apps[3] = {};
    const char* paths[] = {"/bin/sh", "/bin/true", "/bin/false"};
    for (int i = 0; i < 3; ++i) {
        SecTrustedApplicationRef app = nullptr;
        ASSERT_EQ(SecTrustedApplicationCreateFromPath(paths[i], &app), 0);
        apps[i] = app;
    }
    // The array retains its elements (kCFTypeArrayCallBacks), so each creation reference can be
    // released right after.
    auto list = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, apps, 3, &kCFTypeArrayCallBacks));
    for (const void* app : apps)
        CFRelease(app);
    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    // Index 1, the ACL for everything except decrypting, so this test's reads are not affected.
    auto acl = aclAt(access.get(), 1);
    // Five UTF-16 code units; they are compared unit by unit after the round trip, so the stored
    // description must keep every unit and a length of 5.
    const UniChar units[] = {'C', 0xe9, 0x4e2d, 0xd83d, 0xde00};
    auto description =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(kCFAllocatorDefault, units, 5));
    // The same value in both selector fields; the read-back checks that each comes back exactly as
    // set.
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
    // The list must come back with all three entries in the order they were set.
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
    // An array holding a CFString instead of trusted applications.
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
    // The decrypting ACL now trusts only /bin/true, so this test's own reads go through the
    // confirmation path.
    trustOnly(item.get(), apps.get());

    // With no askpass program there is no one to ask, so reading is refused as not interactive.
    unsetenv("SSH_ASKPASS");
    EXPECT_EQ(readPassword(item.get()), errSecInteractionNotAllowed);
    // force makes the askpass program be used; its exit status of 1 becomes errSecAuthFailed.
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    setenv("SSH_ASKPASS", askpass(dir, 1).c_str(), 1);
    EXPECT_EQ(readPassword(item.get()), errSecAuthFailed);
    setenv("SSH_ASKPASS", askpass(dir, 0).c_str(), 1);
    EXPECT_EQ(readPassword(item.get()), 0);
    // The question written by the askpass script names the item by its service.
    EXPECT_NE(testsupport::readFile(dir.file("question")).find("guarded.example"),
              std::string::npos);
    // Prompting turned off: no one is asked.
    SecKeychainSetUserInteractionAllowed(false);
    // With interaction off, the read is refused even though an askpass that says yes is still set.
    EXPECT_EQ(readPassword(item.get()), errSecInteractionNotAllowed);
    SecKeychainSetUserInteractionAllowed(true);
    // The environment is cleared so the steps below cannot be answered by a prompt.
    unsetenv("SSH_ASKPASS");
    unsetenv("SSH_ASKPASS_REQUIRE");

    // Trusting the calling application again, by path and contents, allows it.
    SecTrustedApplicationRef self = nullptr;
    // A null path makes a trusted application for the calling program itself.
    ASSERT_EQ(SecTrustedApplicationCreateFromPath(nullptr, &self), 0);
    const void* selfValues[] = {self};
    auto selfApps = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, selfValues, 1, &kCFTypeArrayCallBacks));
    CFRelease(self);
    trustOnly(item.get(), selfApps.get());
    EXPECT_EQ(readPassword(item.get()), 0);

    // Trusted through a link: the entry names the file the link leads to, as the calling
    // application is named; a copy of it elsewhere, linked or not, is still another application.
    std::string self_ = std::filesystem::read_symlink("/proc/self/exe");
    std::string copy = dir.file("copy-of-self");
    std::filesystem::copy_file(self_, copy);
    ASSERT_EQ(symlink(self_.c_str(), dir.file("link-to-self").c_str()), 0);
    ASSERT_EQ(symlink(copy.c_str(), dir.file("link-to-copy").c_str()), 0);
    // Only the link that resolves to this executable counts as the caller. The copy and the link
    // to the copy are other applications, and with no askpass set they are refused rather than
    // asked.
    struct Case {
        std::string trusted;
        OSStatus expected;
    } cases[] = {{dir.file("link-to-self"), errSecSuccess},
                 {copy, errSecInteractionNotAllowed},
                 {dir.file("link-to-copy"), errSecInteractionNotAllowed}};
    for (const Case& c : cases) {
        SecTrustedApplicationRef trusted = nullptr;
        ASSERT_EQ(SecTrustedApplicationCreateFromPath(c.trusted.c_str(), &trusted), 0);
        const void* trustedValues[] = {trusted};
        auto trustedApps = CFRef<CFArrayRef>::adopt(
            CFArrayCreate(kCFAllocatorDefault, trustedValues, 1, &kCFTypeArrayCallBacks));
        CFRelease(trusted);
        trustOnly(item.get(), trustedApps.get());
        EXPECT_EQ(readPassword(item.get()), c.expected) << c.trusted;
    }
}

TEST_F(KeychainFixture, ChangingOrDeletingAsksTheItemsACLs) {
    testsupport::TempDir dir("keychain-askpass");
    auto item = CFRef<SecKeychainItemRef>::adopt(addItem("managed.example"));
    // The rest of the item (its access, its deletion) trusts another application only.
    SecTrustedApplicationRef other = nullptr;
    ASSERT_EQ(SecTrustedApplicationCreateFromPath("/bin/true", &other), 0);
    const void* values[] = {other};
    auto apps = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    CFRelease(other);
    // Only the second ACL (access changes and deletion) is narrowed; the first still trusts this
    // program.
    trustOnly(item.get(), apps.get(), 1);
    // Reading is still this application's.
    EXPECT_EQ(readPassword(item.get()), 0);

    SecAccessRef raw = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &raw), 0);
    auto access = CFRef<SecAccessRef>::adopt(raw);
    struct Case {
        const char* askpass; // null: no program to ask
        OSStatus status;
    } cases[] = {{nullptr, errSecInteractionNotAllowed}, {"1", errSecAuthFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.askpass ? c.askpass : "no askpass");
        if (c.askpass) {
            setenv("SSH_ASKPASS_REQUIRE", "force", 1);
            setenv("SSH_ASKPASS", askpass(dir, std::atoi(c.askpass)).c_str(), 1);
        }
        // Setting the access, modifying and deleting are all guarded by the second ACL, so each
        // gives the case's status.
        EXPECT_EQ(SecKeychainItemSetAccess(item.get(), access.get()), c.status);
        // Only when a script runs is a question written; it names the access change.
        if (c.askpass) {
            EXPECT_NE(testsupport::readFile(dir.file("question")).find("change the access"),
                      std::string::npos);
        }
        EXPECT_EQ(SecKeychainItemModifyAttributesAndData(item.get(), nullptr, 3, "new"), c.status);
        EXPECT_EQ(SecKeychainItemDelete(item.get()), c.status);
        EXPECT_EQ(readPassword(item.get()), 0) << "the item is still there";
        EXPECT_EQ(passwordOf(item.get()), "pw") << "its password unchanged";
        // Clearing after each case keeps the next case from inheriting the script.
        unsetenv("SSH_ASKPASS");
        unsetenv("SSH_ASKPASS_REQUIRE");
    }
    // Prompting turned off: no one is asked.
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    setenv("SSH_ASKPASS", askpass(dir, 0).c_str(), 1);
    // With interaction turned off, deletion is refused even though a yes-saying askpass is set.
    SecKeychainSetUserInteractionAllowed(false);
    EXPECT_EQ(SecKeychainItemDelete(item.get()), errSecInteractionNotAllowed);
    SecKeychainSetUserInteractionAllowed(true);
    // A yes lets the change and the deletion through.
    EXPECT_EQ(SecKeychainItemModifyAttributesAndData(item.get(), nullptr, 3, "new"), 0);
    EXPECT_EQ(passwordOf(item.get()), "new");
    EXPECT_EQ(SecKeychainItemDelete(item.get()), 0);
    // The script overwrites the question file, so it holds only the last question, the deletion's.
    EXPECT_NE(testsupport::readFile(dir.file("question")).find("delete the keychain item"),
              std::string::npos);
    unsetenv("SSH_ASKPASS");
    unsetenv("SSH_ASKPASS_REQUIRE");
    // 15 is the byte length of "managed.example"; a null item out-parameter only tests whether the
    // item exists.
    EXPECT_EQ(SecKeychainFindGenericPassword(nullptr, 15, "managed.example", 0, nullptr, nullptr,
                                             nullptr, nullptr),
              errSecItemNotFound);
    // The reference outlives the deleted item but no longer names anything.
    EXPECT_EQ(SecKeychainItemModifyAttributesAndData(item.get(), nullptr, 3, "new"),
              errSecInvalidItemRef)
        << "the item is gone";
}

// An access attribute that cannot be read trusts no application for anything: reading,
// changing and deleting all ask.
TEST_F(KeychainFixture, UnreadableAccessAsksForEverything) {
    // The keychain:access attribute is stored with a value the access reader cannot parse.
    ASSERT_EQ(run("printf x | secret-tool store --label=bad service bad.example username kim "
                  "keychain:access 'acl;garbage'")
                  .status,
              0);
    SecKeychainItemRef raw = nullptr;
    // 11 is the byte length of "bad.example".
    ASSERT_EQ(SecKeychainFindGenericPassword(nullptr, 11, "bad.example", 0, nullptr, nullptr,
                                             nullptr, &raw),
              0);
    auto item = CFRef<SecKeychainItemRef>::adopt(raw);
    unsetenv("SSH_ASKPASS");
    EXPECT_EQ(readPassword(item.get()), errSecInteractionNotAllowed);
    SecAccessRef rawAccess = nullptr;
    ASSERT_EQ(SecKeychainItemCopyAccess(item.get(), &rawAccess), 0);
    auto access = CFRef<SecAccessRef>::adopt(rawAccess);
    EXPECT_EQ(SecKeychainItemSetAccess(item.get(), access.get()), errSecInteractionNotAllowed);
    EXPECT_EQ(SecKeychainItemDelete(item.get()), errSecInteractionNotAllowed);
    // None of the refused calls removed or changed the stored secret.
    EXPECT_EQ(run("secret-tool lookup service bad.example").text, "x");

    // A look-up, which reads no more of the item than it needs, asks too, naming it by its label.
    testsupport::TempDir dir("keychain-askpass");
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    setenv("SSH_ASKPASS", askpass(dir, 0).c_str(), 1);
    UInt32 length = 0;
    void* data = nullptr;
    // The password is asked for directly, with no item reference; this still goes through the
    // confirmation, and the question names the label "bad", not the service.
    EXPECT_EQ(SecKeychainFindGenericPassword(nullptr, 11, "bad.example", 0, nullptr, &length, &data,
                                             nullptr),
              0);
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), "x");
    SecKeychainItemFreeContent(nullptr, data);
    EXPECT_NE(testsupport::readFile(dir.file("question")).find("the keychain item \"bad\""),
              std::string::npos);
    unsetenv("SSH_ASKPASS");
    unsetenv("SSH_ASKPASS_REQUIRE");
}

// A trusted application is a regular file: anything else is refused at once, whatever reading
// it would do (a device without end, a FIFO without a writer, a directory).
TEST(TrustedApplication, PathsMustNameRegularFiles) {
    testsupport::TempDir dir("trusted-application");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir.file("link-to-zero");
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    std::string dirPath = dir.path().string();
    // A relative path, a missing file, two character devices, a FIFO, a directory and a link to a
    // device are each refused. The last shows that links are followed and their targets checked.
    const char* refused[] = {"relative/path", "/no/such/file", "/dev/zero", "/dev/null",
                             fifo.c_str(),    dirPath.c_str(), link.c_str()};
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        // Run apart, so that a call that never returns fails the test instead of hanging it.
        auto result = std::make_shared<std::promise<std::pair<OSStatus, bool>>>();
        auto answer = result->get_future();
        std::thread([path, result] {
            SecTrustedApplicationRef none = nullptr;
            OSStatus status = SecTrustedApplicationCreateFromPath(path, &none);
            // untouched records that a refused call leaves the out-parameter null.
            result->set_value({status, none == nullptr});
        }).detach();
        // A call that has not finished within five seconds counts as a hang and fails the case.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "still reading after five seconds";
        auto [status, untouched] = answer.get();
        EXPECT_EQ(status, errSecParam);
        EXPECT_TRUE(untouched);
    }
    // A link to a regular file is followed.
    std::string toShell = dir.file("link-to-sh");
    ASSERT_EQ(symlink("/bin/sh", toShell.c_str()), 0);
    SecTrustedApplicationRef app = nullptr;
    // A link to a regular file resolves and is accepted; the reference is released only if one was
    // made.
    EXPECT_EQ(SecTrustedApplicationCreateFromPath(toShell.c_str(), &app), 0);
    if (app) CFRelease(app);
}
