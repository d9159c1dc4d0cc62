// SPDX-License-Identifier: Apache-2.0
// Keychain look-ups, additions, deletion and searches against the session's Secret Service
// (gnome-keyring, KeePassXC or KWallet), their meeting with the items secret-tool keeps, and the
// labels other programs show for the items added.
#include "KeychainFixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using keychaintest::addGeneric;
using keychaintest::findGeneric;
using keychaintest::KeychainFixture;
using keychaintest::password;
using keychaintest::run;

namespace {

// Key of an internet password, passed field by field to the Sec calls; a null string and a zero
// port, protocol or authentication type go in as empty or zero, which the look-up cases show
// matching any stored value.
struct Internet {
    const char* server;
    const char* domain;
    const char* account;
    const char* path;
    UInt16 port;
    SecProtocolType protocol;
    SecAuthenticationType authentication;
};

// Length argument for a string that may be null: null gives 0, so null and an empty string reach
// the library alike; strlen's size_t narrows to UInt32.
UInt32 len(const char* text) {
    return text ? std::strlen(text) : 0;
}

// Adds the key's internet password with the secret's bytes; the final null asks for no item
// reference, so nothing is left to release, and the library's status is returned unchanged,
// errSecDuplicateItem included.
OSStatus addInternet(const Internet& key, const std::string& secret) {
    return SecKeychainAddInternetPassword(nullptr, len(key.server), key.server, len(key.domain),
                                          key.domain, len(key.account), key.account, len(key.path),
                                          key.path, key.port, key.protocol, key.authentication,
                                          secret.size(), secret.data(), nullptr);
}

// Looks the key up and, only on success, copies the password into secret and frees the library's
// buffer; on any failure secret keeps its earlier value, so the cases loop can reuse one string.
OSStatus findInternet(const Internet& key, std::string* secret) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status = SecKeychainFindInternetPassword(
        nullptr, len(key.server), key.server, len(key.domain), key.domain, len(key.account),
        key.account, len(key.path), key.path, key.port, key.protocol, key.authentication, &length,
        &data, nullptr);
    if (status == 0) {
        *secret = password(length, data);
        SecKeychainItemFreeContent(nullptr, data);
    }
    return status;
}

// Drains one search into item references that the caller owns and must release (releaseAll). If
// the search cannot be created, the vector is empty and last is left as it was; otherwise last
// holds the status that ended the walk.
std::vector<SecKeychainItemRef> searchAll(SecItemClass itemClass, SecKeychainAttributeList* list,
                                          OSStatus* last = nullptr) {
    std::vector<SecKeychainItemRef> items;
    SecKeychainSearchRef search = nullptr;
    if (SecKeychainSearchCreateFromAttributes(nullptr, itemClass, list, &search) != 0) return items;
    SecKeychainItemRef item = nullptr;
    OSStatus status;
    // Each successful CopyNext hands over a new reference; the first non-zero status, whether the
    // end or an error, stops the walk.
    while ((status = SecKeychainSearchCopyNext(search, &item)) == 0)
        items.push_back(item);
    if (last) *last = status;
    // Only the search is released here; the items already copied out stay with the caller.
    CFRelease(search);
    return items;
}

// Releases each reference once and empties the vector, so assigning a new search's result later
// cannot release the old items twice.
void releaseAll(std::vector<SecKeychainItemRef>& items) {
    for (SecKeychainItemRef item : items)
        CFRelease(item);
    items.clear();
}

} // namespace

// Items stored by secret-tool are found by the library, and the library's additions are read by
// secret-tool, keyed by the service and username attributes.
TEST_F(KeychainFixture, GenericPasswordsMeetSecretTool) {
    ASSERT_EQ(run("printf 'from tool' | secret-tool store --label=Mail service mail.example "
                  "username ann")
                  .status,
              0);
    std::string secret;
    ASSERT_EQ(findGeneric("mail.example", "ann", &secret), 0);
    EXPECT_EQ(secret, "from tool");
    // A null account matches any; another account matches none.
    EXPECT_EQ(findGeneric("mail.example", nullptr, &secret), 0);
    EXPECT_EQ(findGeneric("mail.example", "bob", &secret), errSecItemNotFound);

    // A secret with bytes beyond ASCII must come back through secret-tool byte for byte.
    ASSERT_EQ(addGeneric("chat.example", "bob", "s3cret\xc3\xa9"), 0);
    auto looked = run("secret-tool lookup service chat.example username bob");
    EXPECT_EQ(looked.status, 0);
    EXPECT_EQ(looked.text, "s3cret\xc3\xa9");
    // Service and account together name one item, so adding the same pair again fails with
    // errSecDuplicateItem.
    EXPECT_EQ(addGeneric("chat.example", "bob", "again"), errSecDuplicateItem);
    // The same service for another account is another item.
    EXPECT_EQ(addGeneric("chat.example", "carol", "other"), 0);
}

// An empty password is stored and read back, and deleting through one reference leaves every other
// reference to the item naming nothing.
TEST_F(KeychainFixture, EmptyPasswordAndDeletion) {
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(addGeneric("empty.example", "dan", "", &item), 0);
    // The string is filled in advance, so reading back an empty string shows that the look-up
    // really wrote the secret.
    std::string secret = "untouched";
    SecKeychainItemRef found = nullptr;
    ASSERT_EQ(findGeneric("empty.example", "dan", &secret, &found), 0);
    EXPECT_EQ(secret, "");
    ASSERT_EQ(SecKeychainItemDelete(found), 0);
    // A null secret pointer asks only whether the item exists.
    EXPECT_EQ(findGeneric("empty.example", "dan", nullptr), errSecItemNotFound);
    // Both references now name an item that is gone.
    EXPECT_EQ(SecKeychainItemDelete(found), errSecInvalidItemRef);
    UInt32 length = 0;
    void* data = nullptr;
    // The reference from the addition fails too; only a non-zero status is required, not a
    // particular one.
    EXPECT_NE(SecKeychainItemCopyContent(item, nullptr, nullptr, &length, &data), 0);
    CFRelease(found);
    CFRelease(item);
}

// The stored key is https, port 443, path /login, account eve and HTML-form authentication; a
// look-up by the same key must give its secret back.
TEST_F(KeychainFixture, InternetPasswordsByExactValues) {
    Internet key{"www.example.com",
                 nullptr,
                 "eve",
                 "/login",
                 443,
                 kSecProtocolTypeHTTPS,
                 kSecAuthenticationTypeHTMLForm};
    ASSERT_EQ(addInternet(key, "pw443"), 0);
    std::string secret;
    ASSERT_EQ(findInternet(key, &secret), 0);
    EXPECT_EQ(secret, "pw443");
    // Each of the first rows differs from the stored key in one field and must miss: port 80,
    // http, path '/', or the bare server example.com. A key that is only the server, with
    // everything else zero or null, finds the item, while a non-zero authentication type other
    // than the stored form misses, default included.
    struct Case {
        const char* name;
        Internet key;
        OSStatus expected;
    } cases[] = {
        {"port 80",
         {"www.example.com", nullptr, "eve", "/login", 80, kSecProtocolTypeHTTPS, 0},
         errSecItemNotFound},
        {"http",
         {"www.example.com", nullptr, "eve", "/login", 443, kSecProtocolTypeHTTP, 0},
         errSecItemNotFound},
        {"other path",
         {"www.example.com", nullptr, "eve", "/", 443, kSecProtocolTypeHTTPS, 0},
         errSecItemNotFound},
        {"other server", {"example.com", nullptr, "eve", "/login", 443, 0, 0}, errSecItemNotFound},
        {"any port, protocol and type", {"www.example.com", nullptr, nullptr, nullptr, 0, 0, 0}, 0},
        {"basic authentication",
         {"www.example.com", nullptr, nullptr, nullptr, 0, 0, kSecAuthenticationTypeHTTPBasic},
         errSecItemNotFound},
        {"default authentication",
         {"www.example.com", nullptr, nullptr, nullptr, 0, 0, kSecAuthenticationTypeDefault},
         errSecItemNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findInternet(c.key, &secret), c.expected) << c.name;
    // The same server, account, path, port, protocol and authentication again make a duplicate.
    EXPECT_EQ(addInternet(key, "again"), errSecDuplicateItem);
    // Stored under the names other programs use.
    auto looked =
        run("secret-tool lookup xdg:schema org.gnome.keyring.NetworkPassword server "
            "www.example.com protocol https port 443 object /login user eve authtype form");
    // The protocol is stored as 'https', the path as 'object', the authentication as 'form' and
    // the account as 'user', as this look-up shows.
    EXPECT_EQ(looked.text, "pw443");
    // A generic look-up never finds an internet password, nor the reverse.
    EXPECT_EQ(findGeneric(nullptr, "eve", nullptr), errSecItemNotFound);
}

// An item kept under the NetworkPassword schema by another program is found by server, domain,
// user and protocol smb; the null path and zero port leave those open.
TEST_F(KeychainFixture, InternetPasswordStoredByAnotherProgram) {
    ASSERT_EQ(run("printf smbpw | secret-tool store --label=share xdg:schema "
                  "org.gnome.keyring.NetworkPassword server files.example protocol smb user "
                  "fay domain WORK")
                  .status,
              0);
    std::string secret;
    EXPECT_EQ(
        findInternet({"files.example", "WORK", "fay", nullptr, 0, kSecProtocolTypeSMB, 0}, &secret),
        0);
    EXPECT_EQ(secret, "smbpw");
}

// The internet item added beside three generic ones shows that a search stays within its class.
TEST_F(KeychainFixture, SearchesByAttributes) {
    ASSERT_EQ(addGeneric("one.example", "gus", "1"), 0);
    ASSERT_EQ(addGeneric("two.example", "gus", "2"), 0);
    ASSERT_EQ(addGeneric("two.example", "hal", "3"), 0);
    ASSERT_EQ(
        addInternet({"three.example", nullptr, "gus", nullptr, 22, kSecProtocolTypeSSH, 0}, "4"),
        0);

    OSStatus last = 0;
    // A null list returns every generic item, three here and not the internet one; the walk ends
    // with errSecItemNotFound, not an error.
    auto items = searchAll(kSecGenericPasswordItemClass, nullptr, &last);
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(last, errSecItemNotFound);
    releaseAll(items);

    // An empty list is read as no constraint and gives the same three items.
    SecKeychainAttributeList none{0, nullptr};
    items = searchAll(kSecGenericPasswordItemClass, &none);
    EXPECT_EQ(items.size(), 3u);
    releaseAll(items);

    char account[] = "gus";
    char service[] = "two.example";
    // Lengths 3 and 11 are the byte counts of 'gus' and 'two.example'; both attributes must match,
    // which leaves only gus at two.example.
    SecKeychainAttribute both[] = {{kSecAccountItemAttr, 3, account},
                                   {kSecServiceItemAttr, 11, service}};
    SecKeychainAttributeList list{2, both};
    items = searchAll(kSecGenericPasswordItemClass, &list);
    ASSERT_EQ(items.size(), 1u);
    // Zero lengths and null data ask CopyContent to fill in the service and the label;
    // ItemFreeContent with read and data frees those values and the password together.
    SecKeychainAttribute wanted[] = {{kSecServiceItemAttr, 0, nullptr},
                                     {kSecLabelItemAttr, 0, nullptr}};
    SecKeychainAttributeList read{2, wanted};
    UInt32 length = 0;
    void* data = nullptr;
    SecItemClass itemClass = 0;
    ASSERT_EQ(SecKeychainItemCopyContent(items[0], &itemClass, &read, &length, &data), 0);
    EXPECT_EQ(itemClass, kSecGenericPasswordItemClass);
    EXPECT_EQ(std::string(static_cast<char*>(wanted[0].data), wanted[0].length), "two.example");
    EXPECT_EQ(password(length, data), "2");
    SecKeychainItemFreeContent(&read, data);
    releaseAll(items);

    // Port and protocol are given as four-byte numbers, not text, and match only the SSH item on
    // port 22.
    UInt32 port = 22;
    UInt32 protocol = kSecProtocolTypeSSH;
    SecKeychainAttribute internet[] = {{kSecPortItemAttr, 4, &port},
                                       {kSecProtocolItemAttr, 4, &protocol}};
    SecKeychainAttributeList internetList{2, internet};
    items = searchAll(kSecInternetPasswordItemClass, &internetList);
    EXPECT_EQ(items.size(), 1u);
    releaseAll(items);

    // A tag the class has not, and a class the keychain has not.
    SecKeychainAttribute server[] = {{kSecServerItemAttr, 3, account}};
    SecKeychainAttributeList serverList{1, server};
    SecKeychainSearchRef search = nullptr;
    EXPECT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecGenericPasswordItemClass,
                                                    &serverList, &search),
              errSecNoSuchAttr);
    // A certificate class is refused when the search is created, with errSecNoSuchClass.
    EXPECT_EQ(
        SecKeychainSearchCreateFromAttributes(nullptr, 0x63657274 /* 'cert' */, nullptr, &search),
        errSecNoSuchClass);
}

// A search hands the values stored as plain text to the service's own search and compares every
// value itself too: the two must agree, also where a value cannot be asked of the service (an
// empty one matches an item without the attribute; bytes that are no text match nothing) and
// where one attribute is wanted twice.
TEST_F(KeychainFixture, SearchesAskTheServiceWhatItCanMatch) {
    ASSERT_EQ(addGeneric("two.example", "gus", "1"), 0);
    ASSERT_EQ(addGeneric("two.example", "hal", "2"), 0);
    ASSERT_EQ(addGeneric("four.example", "", "3"), 0);
    ASSERT_EQ(SecKeychainAddInternetPassword(nullptr, 11, "two.example", 0, nullptr, 3, "gus", 0,
                                             nullptr, 0, kSecProtocolTypeHTTPS,
                                             kSecAuthenticationTypeDefault, 1, "4", nullptr),
              0);
    struct Wanted {
        SecItemAttr tag;
        std::string value;
    };
    struct Case {
        const char* what;
        SecItemClass itemClass;
        std::vector<Wanted> wanted;
        size_t found;
    };
    // Counts traced: service two.example gives gus and hal, 2; account gus gives only the generic
    // gus, not the internet one; the same service twice still gives 2; two services at once give
    // 0, since an item holds one; an empty account finds four.example's item; a service that is
    // not UTF-8 finds nothing; the label 'two.example (hal)' narrows to 1; server two.example with
    // an empty path finds the internet item added without a path.
    const Case cases[] = {
        {"by service", kSecGenericPasswordItemClass, {{kSecServiceItemAttr, "two.example"}}, 2},
        {"by account, not the internet password's",
         kSecGenericPasswordItemClass,
         {{kSecAccountItemAttr, "gus"}},
         1},
        {"the same service twice",
         kSecGenericPasswordItemClass,
         {{kSecServiceItemAttr, "two.example"}, {kSecServiceItemAttr, "two.example"}},
         2},
        {"two services at once",
         kSecGenericPasswordItemClass,
         {{kSecServiceItemAttr, "two.example"}, {kSecServiceItemAttr, "four.example"}},
         0},
        {"an empty account", kSecGenericPasswordItemClass, {{kSecAccountItemAttr, ""}}, 1},
        {"a service that is no text",
         kSecGenericPasswordItemClass,
         {{kSecServiceItemAttr, "two\xff"}},
         0},
        {"the label beside the service",
         kSecGenericPasswordItemClass,
         {{kSecServiceItemAttr, "two.example"}, {kSecLabelItemAttr, "two.example (hal)"}},
         1},
        {"by server", kSecInternetPasswordItemClass, {{kSecServerItemAttr, "two.example"}}, 1},
        {"by server and an empty path",
         kSecInternetPasswordItemClass,
         {{kSecServerItemAttr, "two.example"}, {kSecPathItemAttr, ""}},
         1},
    };
    for (const Case& test : cases) {
        std::vector<SecKeychainAttribute> attributes;
        for (const Wanted& want : test.wanted)
            attributes.push_back({want.tag, static_cast<UInt32>(want.value.size()),
                                  const_cast<char*>(want.value.data())});
        SecKeychainAttributeList list{static_cast<UInt32>(attributes.size()), attributes.data()};
        auto items = searchAll(test.itemClass, &list);
        EXPECT_EQ(items.size(), test.found) << test.what;
        releaseAll(items);
    }
}

// An item deleted after the search was made, but before the walk, is passed over: one item is
// returned, then errSecItemNotFound rather than the deleted one.
TEST_F(KeychainFixture, SearchPassesOverItemsDeletedMeanwhile) {
    ASSERT_EQ(addGeneric("a.example", "ivy", "1"), 0);
    ASSERT_EQ(addGeneric("b.example", "ivy", "2"), 0);
    SecKeychainSearchRef search = nullptr;
    ASSERT_EQ(SecKeychainSearchCreateFromAttributes(nullptr, kSecGenericPasswordItemClass, nullptr,
                                                    &search),
              0);
    SecKeychainItemRef gone = nullptr;
    ASSERT_EQ(findGeneric("b.example", "ivy", nullptr, &gone), 0);
    ASSERT_EQ(SecKeychainItemDelete(gone), 0);
    CFRelease(gone);
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(SecKeychainSearchCopyNext(search, &item), 0);
    CFRelease(item);
    EXPECT_EQ(SecKeychainSearchCopyNext(search, &item), errSecItemNotFound);
    CFRelease(search);
}

// An item the library adds is named, in every program that lists the provider's items (their
// labels: seahorse's list, KeePassXC's titles, KWallet's entry names), by what tells it apart
// from the service's or server's other items: its account, and for an internet password its
// protocol, port and path. Read back through 'labl' and through secret-tool alike.
TEST_F(KeychainFixture, AddedItemsAreLabelledByWhatTellsThemApart) {
    // Each row adds an item, finds it with secret-tool by the attributes given, and expects a
    // 'label = ' line carrying the whole label.
    struct Case {
        const char* what;
        std::function<OSStatus()> add;
        const char* attributes; // secret-tool search attributes that find it
        const char* label;
    } cases[] = {
        {"generic with an account", [] { return addGeneric("label.example", "ann", "1"); },
         "service label.example username ann", "label.example (ann)"},
        {"same service, other account", [] { return addGeneric("label.example", "bob", "2"); },
         "service label.example username bob", "label.example (bob)"},
        {"generic without an account", [] { return addGeneric("alone.example", "", "3"); },
         "service alone.example", "alone.example"},
        {"internet, every part",
         [] {
             return addInternet(
                 {"www.example.com", nullptr, "eve", "/login", 8443, kSecProtocolTypeHTTPS, 0},
                 "4");
         },
         "server www.example.com port 8443", "https://eve@www.example.com:8443/login"},
        {"internet with a domain, no port",
         [] {
             // Domain and account join as WORK\fay; port 0 leaves the port out of the label.
             return addInternet(
                 {"files.example", "WORK", "fay", "share", 0, kSecProtocolTypeSMB, 0}, "5");
         },
         "server files.example domain WORK", "smb://WORK\\fay@files.example/share"},
        {"internet, server alone",
         [] {
             return addInternet({"bare.example", nullptr, nullptr, nullptr, 0, 0, 0}, "6");
         },
         "server bare.example", "bare.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.add(), 0);
        auto listed = run(std::string("secret-tool search ") + c.attributes + " 2>/dev/null");
        // The trailing newline makes the whole label match, not the start of a longer one.
        EXPECT_NE(listed.text.find(std::string("label = ") + c.label + "\n"), std::string::npos)
            << listed.text;
    }
    // 'labl' reads the label back.
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(findGeneric("label.example", "bob", nullptr, &item), 0);
    SecKeychainAttribute wanted[] = {{kSecLabelItemAttr, 0, nullptr}};
    SecKeychainAttributeList list{1, wanted};
    // Null length and data skip the password; only the label is read into wanted.
    ASSERT_EQ(SecKeychainItemCopyContent(item, nullptr, &list, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<char*>(wanted[0].data), wanted[0].length),
              "label.example (bob)");
    // Frees the label's buffer; there is no password data to free.
    SecKeychainItemFreeContent(&list, nullptr);
    CFRelease(item);
}
