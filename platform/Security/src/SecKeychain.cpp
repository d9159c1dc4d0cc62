// SPDX-License-Identifier: Apache-2.0
// SecKeychain: keychains as Secret Service collections, the password look-ups and additions, and
// passwords stored in one call (<Security/KeychainStore.h>).
#include "KeychainAccess.h"
#include "KeychainCollections.h"
#include "KeychainItems.h"

#include <Security/KeychainStore.h>
#include <Security/SecKeychain.h>

#include <cstring>

using keychain::Attributes;
using keychain::GRef;

namespace {

// A text argument: length 0 (or no text) is none.
std::optional<std::string> text(UInt32 length, const char* bytes) {
    // Length 0 or a null pointer counts as no text. Otherwise exactly length bytes are copied, NUL
    // bytes included, and isText rejects those later.
    if (length == 0 || !bytes) return std::nullopt;
    return std::string(bytes, length);
}

bool isText(const std::optional<std::string>& value) {
    // An absent value counts as text. A present one must be valid UTF-8 with no NUL inside, so
    // bytes "a\0b" with length 3 fail.
    return !value || (g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr) &&
                      value->find('\0') == std::string::npos);
}

// The key of an internet password. Absent text fields and a zero port or protocol leave that part
// of the key open in a look-up.
struct InternetKey {
    std::optional<std::string> server, domain, account, path;
    UInt16 port = 0;
    SecProtocolType protocol = 0;
    SecAuthenticationType authentication = 0;

    // Only the text fields can be invalid; the numbers are always accepted.
    bool valid() const {
        return isText(server) && isText(domain) && isText(account) && isText(path);
    }

    // What the service can match exactly; the rest is filtered here.
    Attributes query() const {
        // The query starts from the network schema. Each field present is mapped to the service's
        // attribute name (account to "user", path to "object"), and the port is written as a
        // decimal string, so 443 becomes "443".
        Attributes query{{keychain::schemaAttribute, keychain::networkSchema}};
        if (server) query["server"] = *server;
        if (domain) query["domain"] = *domain;
        if (account) query["user"] = *account;
        if (path) query["object"] = *path;
        if (port) query["port"] = std::to_string(port);
        if (protocol) query["protocol"] = keychain::protocolName(protocol);
        std::string authName = keychain::authenticationName(authentication);
        // When authenticationName gives no name, authtype is left open in the query, and
        // authenticationMatches decides on the results.
        if (!authName.empty()) query["authtype"] = authName;
        return query;
    }
};

// The default authentication type stores nothing, so it matches only items without one.
bool authenticationMatches(SecAuthenticationType wanted, const Attributes& attributes) {
    // Only the default type needs this check. Any other type is already held to its name in the
    // query, or left open when it has none.
    if (wanted != kSecAuthenticationTypeDefault) return true;
    return !attributes.count("authtype");
}

// Hands the look-up's results to the caller's places.
OSStatus deliver(SecretService* service, const keychain::ItemRecord& item, SecItemClass itemClass,
                 UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef) {
    // These stay 0 and null when no password is asked for, so the caller's length is then set to
    // 0.
    UInt32 length = 0;
    void* data = nullptr;
    if (passwordData) {
        OSStatus status = keychain::readPassword(service, item, &length, &data);
        if (status != errSecSuccess) return status;
    } else if (item.locked) {
        OSStatus status = keychain::unlock(service, item.path.c_str());
        if (status != errSecSuccess) return status;
    }
    if (itemRef) {
        SecKeychainItemRef made = keychain::newItem(item.path, itemClass);
        // The password already read is given back through freeSecretBuffer, so a failed handle
        // does not leave it to the caller.
        if (!made) {
            keychain::freeSecretBuffer(data);
            return errSecAllocate;
        }
        *itemRef = made;
    }
    // The out parameters are written only here, after every step succeeded; on any failure the
    // caller's places are unchanged.
    if (passwordLength) *passwordLength = length;
    if (passwordData) *passwordData = data;
    return errSecSuccess;
}

OSStatus find(CFTypeRef keychainOrArray, const Attributes& query, SecItemClass itemClass,
              const std::function<bool(const Attributes&, const keychain::ItemFacts&)>& filter,
              UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef) {
    // A scopeOf that gives nothing means the keychain argument could not be used, which is
    // errSecParam.
    auto scope = keychain::scopeOf(keychainOrArray);
    if (!scope) return errSecParam;
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    std::vector<keychain::ItemRecord> found;
    // The service matches the query exactly; the filter, which may be null, then sorts the records
    // it returns.
    status = keychain::lookUpItems(service.get(), *scope, query, itemClass,
                                   keychain::ItemProperties::attributes, filter, found);
    if (status != errSecSuccess) return status;
    // Only the first record found is delivered; any others are left alone.
    return deliver(service.get(), found.front(), itemClass, passwordLength, passwordData, itemRef);
}

using Filter = std::function<bool(const Attributes&, const keychain::ItemFacts&)>;

// The password of the item the look-up finds (the default keychain first, then every keychain)
// replaced: its access, as
// the look-up read it, asked first, then its keychain unlocked where it is locked.
// errSecItemNotFound when there is none.
OSStatus replaceFound(const Attributes& query, SecItemClass itemClass, const Filter& filter,
                      UInt32 passwordLength, const void* passwordData) {
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    std::vector<keychain::ItemRecord> found;
    // The empty scope passed here is the look-up order the comment above names.
    status = keychain::lookUpItems(service.get(), {}, query, itemClass,
                                   keychain::ItemProperties::attributes, filter, found);
    if (status != errSecSuccess) return status;
    const keychain::ItemRecord& item = found.front();
    // Access is checked before any unlock, so an item this application may not change never brings
    // up a prompt.
    status = keychain::checkItem(service.get(), item, CSSM_ACL_AUTHORIZATION_ENCRYPT);
    if (status != errSecSuccess) return status;
    if (item.locked) {
        status = keychain::unlock(service.get(), item.path.c_str());
        if (status != errSecSuccess) return status;
    }
    // The write happens only after the check and the unlock have both succeeded.
    return keychain::writePassword(service.get(), item.path, passwordLength, passwordData);
}

// Stores as <Security/KeychainStore.h> says: the item found gets the password, else one is
// added; an item added by another program between the look-up and the addition is found again.
// A key the look-up cannot match (not text) goes to the addition, which refuses it.
OSStatus store(const std::optional<Attributes>& query, SecItemClass itemClass, const Filter& filter,
               UInt32 passwordLength, const void* passwordData,
               const std::function<OSStatus()>& add) {
    // This is checked before the service is contacted at all.
    if (passwordLength > 0 && !passwordData) return errSecParam;
    // There are at most two rounds. If the addition finds a duplicate because another program
    // added the item after the look-up, the second round finds that item and replaces its
    // password. A second duplicate ends with errSecDuplicateItem.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without a query (a key that is not text) the look-up is skipped, and the addition
        // refuses the key.
        if (query) {
            OSStatus status = replaceFound(*query, itemClass, filter, passwordLength, passwordData);
            // Only "not found" moves on to the addition; a replacement or any other failure ends
            // the store.
            if (status != errSecItemNotFound) return status;
        }
        OSStatus status = add();
        // Success and every failure other than a duplicate end the loop here.
        if (status != errSecDuplicateItem) return status;
    }
    return errSecDuplicateItem;
}

// The look-up's query of a generic password; nothing when the key is not text (no item has it).
std::optional<Attributes> genericQuery(UInt32 serviceNameLength, const char* serviceName,
                                       UInt32 accountNameLength, const char* accountName) {
    // A zero length leaves that part of the key open. For example, service "mail" with account
    // length 0 gives a query on the service alone.
    auto serviceText = text(serviceNameLength, serviceName);
    auto account = text(accountNameLength, accountName);
    // Nothing means no item can match; callers turn that into errSecItemNotFound, or skip the
    // look-up.
    if (!isText(serviceText) || !isText(account)) return std::nullopt;
    Attributes query;
    if (serviceText) query["service"] = *serviceText;
    if (account) query["username"] = *account;
    return query;
}

// The item a call that lost its session left behind, given its password on a session of its own
// and handed out as the one added.
OSStatus completeLostItem(SecretService* service, const std::string& path, SecItemClass itemClass,
                          UInt32 passwordLength, const void* passwordData,
                          SecKeychainItemRef* itemRef) {
    GError* error = nullptr;
    // The item is opened by its path without loading its secret, because the secret is about to be
    // replaced.
    auto item = GRef<SecretItem>::adopt(secret_item_new_for_dbus_path_sync(
        service, path.c_str(), SECRET_ITEM_NONE, nullptr, &error));
    if (!item) return keychain::statusFromError(error);
    // A zero length passes "" rather than the caller's pointer, which may then be null.
    SecretValue* value =
        secret_value_new(passwordLength ? static_cast<const gchar*>(passwordData) : "",
                         passwordLength, "text/plain");
    gboolean done = secret_item_set_secret_sync(item.get(), value, nullptr, &error);
    secret_value_unref(value);
    // The item object is released as soon as the secret is set; the handle keeps only the path.
    item.reset();
    if (!done) return keychain::statusFromError(error);
    if (itemRef) {
        SecKeychainItemRef made = keychain::newItem(path, itemClass);
        if (!made) return errSecAllocate;
        *itemRef = made;
    }
    return errSecSuccess;
}

// Whether the item holds every attribute the lost call sent, each with the value sent (the
// access among them, which names this addition's application and time).
bool madeByLostCall(const Attributes& held, const Attributes& sent) {
    // Every attribute sent must be held with the same value, and extra attributes on the item do
    // not matter. For example, sent {service: a, access: X} matches held {service: a, access: X,
    // other: y}, but not an item whose access differs.
    for (const auto& [name, value] : sent) {
        auto found = held.find(name);
        if (found == held.end() || found->second != value) return false;
    }
    return true;
}

// lostAttempt: set when the addition is made again after the service lost the session of the
// first call; the attributes that call sent.
OSStatus add(SecKeychainRef keychain, SecItemClass itemClass, const Attributes& attributes,
             const std::string& label, const Attributes& duplicateQuery,
             const std::function<bool(const Attributes&, const keychain::ItemFacts&)>& duplicate,
             UInt32 passwordLength, const void* passwordData, SecKeychainItemRef* itemRef,
             const Attributes* lostAttempt = nullptr) {
    // A null keychain means the collection openCollection picks; a non-null one must be a keychain
    // handle.
    if (keychain && !keychain::isKeychain(keychain)) return errSecParam;
    if (passwordLength > 0 && !passwordData) return errSecParam;
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    GRef<SecretCollection> collection;
    status = keychain::openCollection(service.get(), keychain, collection);
    if (status != errSecSuccess) return status;
    // The duplicate search covers only the collection the item is going into.
    std::vector<std::string> scope{g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()))};
    std::vector<keychain::ItemRecord> existing;
    // duplicateQuery may be broader than the new item's key; the duplicate filter decides which
    // records really clash.
    status = keychain::searchItems(service.get(), scope, duplicateQuery, itemClass,
                                   keychain::ItemProperties::attributes, duplicate, existing);
    // Success here means at least one item in the collection clashes with the new one.
    if (status == errSecSuccess) {
        // kwalletd may make the item before it finds the session gone: the item that carries
        // exactly what the lost call sent is that one, and gets its password now.
        if (lostAttempt)
            for (const keychain::ItemRecord& found : existing)
                if (madeByLostCall(found.attributes, *lostAttempt))
                    return completeLostItem(service.get(), found.path, itemClass, passwordLength,
                                            passwordData, itemRef);
        // A clash that the lost call did not make is a plain duplicate, and nothing is written.
        return errSecDuplicateItem;
    }
    // Any search failure other than "not found" ends the addition.
    if (status != errSecItemNotFound) return status;

    // What is stored is the caller's attributes plus the encoded access; this whole set is what a
    // retry compares against.
    Attributes stored = attributes;
    auto description = cf::CFRef<CFStringRef>::adopt(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(label.data()),
                                static_cast<CFIndex>(label.size()), kCFStringEncodingUTF8, false));
    // The new item's access takes the label as its descriptor and has no trusted list.
    auto access =
        cf::CFRef<SecAccessRef>::adopt(keychain::defaultAccess(description.get(), nullptr));
    if (!access) return errSecAllocate;
    // The encoded access is stored as an ordinary attribute, which is how madeByLostCall can match
    // it.
    stored[keychain::accessAttribute] = keychain::encodeAccess(access.get());

    // A zero length passes "" with length 0, so a null passwordData is never read.
    SecretValue* value =
        secret_value_new(passwordLength ? static_cast<const gchar*>(passwordData) : "",
                         passwordLength, "text/plain");
    // The table and the value are released right after the call is waited on, whichever way it
    // ended.
    GHashTable* table = keychain::newAttributeTable(stored);
    GError* error = nullptr;
    std::string path;
    {
        // The call runs on its own context and is given up if the service leaves the bus while a
        // prompt is open.
        keychain::WatchedCall call(secret_collection_get_service(collection.get()));
        secret_item_create(collection.get(), nullptr, table, label.c_str(), value,
                           SECRET_ITEM_CREATE_NONE, nullptr, keychain::WatchedCall::done,
                           call.data());
        GAsyncResult* result = call.wait();
        g_hash_table_unref(table);
        secret_value_unref(value);
        // A null result means the service left the bus. The call is left unfinished, and no item
        // path is known.
        if (!result) return errSecNoSuchKeychain;
        // The item object libsecret made is tied to the call's own context (its signal
        // subscriptions end there), so it goes with the call; the handle names the item by its
        // path and makes an object of its own when a call needs one.
        auto item = GRef<SecretItem>::adopt(secret_item_create_finish(result, &error));
        // The path is taken only when the item was made; otherwise error holds the reason.
        if (item) path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    }
    // A retry happens at most once: the repeated call passes &stored, so its own lostAttempt is
    // set and this branch is skipped there.
    if (!lostAttempt && keychain::isLostSession(error)) {
        // The service lost the session the secret was sent in: the whole addition once more,
        // on a session opened afresh, the duplicate check included (an item the lost call made
        // without its password is completed).
        g_clear_error(&error);
        // Both references are dropped before freshService disconnects, so no old proxy is held
        // across the reconnection.
        collection.reset();
        service.reset();
        // Only freshService's status is used; the repeated add calls service() again and gets the
        // new connection.
        if (OSStatus fresh = keychain::freshService().first; fresh != errSecSuccess) return fresh;
        // stored from this attempt, with its encoded access, is what the repeated add compares
        // items against; its own new access would not match an item the lost call left.
        return add(keychain, itemClass, attributes, label, duplicateQuery, duplicate,
                   passwordLength, passwordData, itemRef, &stored);
    }
    // statusFromError frees the error, as each exit that holds one must.
    if (error) return keychain::statusFromError(error);
    // Success with no path cannot name a handle, so it is reported as an internal failure.
    if (path.empty()) return errSecInternalComponent;
    if (itemRef) {
        // The handle names the item only by its path.
        SecKeychainItemRef made = keychain::newItem(std::move(path), itemClass);
        if (!made) return errSecAllocate;
        *itemRef = made;
    }
    return errSecSuccess;
}

// Whether the item's attribute equals the wanted value, absent equal to absent.
bool sameAttribute(const Attributes& attributes, const char* name, const Attributes& wanted) {
    // An attribute absent from both counts as equal. For example, wanted without "port" and an
    // item with port "443" do not match.
    auto have = attributes.find(name);
    auto want = wanted.find(name);
    // An attribute the key leaves out must also be missing from the item.
    if (want == wanted.end()) return have == attributes.end();
    return have != attributes.end() && have->second == want->second;
}

} // namespace

OSStatus SecKeychainCopyDefault(SecKeychainRef* keychainRef) {
    // SecKeychainOpen resolves the name "default" to the default collection's path.
    return SecKeychainOpen("default", keychainRef);
}

OSStatus SecKeychainOpen(const char* pathName, SecKeychainRef* keychainRef) {
    // A path is required, even to open the default keychain.
    if (!pathName || !keychainRef) return errSecParam;
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    // The default keychain is found as the library finds it for additions, alias or not.
    std::string found;
    // "default" becomes the path defaultCollectionPath finds, the one additions use, so opening
    // and adding agree on the default.
    if (std::strcmp(pathName, "default") == 0) {
        status = keychain::defaultCollectionPath(service.get(), found);
        if (status != errSecSuccess) return status;
        // pathName now points into found, which lives until the end of the function.
        pathName = found.c_str();
    }
    GError* error = nullptr;
    GRef<SecretCollection> collection;
    // A name that begins with '/' is opened as an object path; any other name is looked up as an
    // alias.
    if (pathName[0] == '/')
        collection = GRef<SecretCollection>::adopt(secret_collection_new_for_dbus_path_sync(
            service.get(), pathName, SECRET_COLLECTION_NONE, nullptr, &error));
    else
        collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
            service.get(), pathName, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) {
        status = keychain::statusFromError(error);
        // An unknown object or method means no such collection, so the caller sees
        // errSecNoSuchKeychain rather than an item error.
        return status == errSecInvalidItemRef ? errSecNoSuchKeychain : status;
    }
    // No error and no collection means the alias names nothing.
    if (!collection)
        return std::strcmp(pathName, "default") == 0 ? errSecNoDefaultKeychain
                                                     : errSecNoSuchKeychain;
    // The keychain handle keeps only the collection's object path.
    SecKeychainRef made =
        keychain::newKeychain(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())));
    if (!made) return errSecAllocate;
    *keychainRef = made;
    return errSecSuccess;
}

OSStatus SecKeychainGetPath(SecKeychainRef keychain, UInt32* ioPathLength, char* pathName) {
    // pathName and ioPathLength are both required, even just to learn the size.
    if (!keychain::isKeychain(keychain) || !ioPathLength || !pathName) return errSecParam;
    // The buffer must hold the path and its NUL. For example, a 6-character path needs
    // *ioPathLength of at least 7; on success *ioPathLength becomes 6.
    if (keychain->path.size() + 1 > *ioPathLength) return errSecBufferTooSmall;
    std::memcpy(pathName, keychain->path.c_str(), keychain->path.size() + 1);
    *ioPathLength = static_cast<UInt32>(keychain->path.size());
    return errSecSuccess;
}

OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef) {
    auto query = genericQuery(serviceNameLength, serviceName, accountNameLength, accountName);
    // A key that is not text is "not found" rather than a parameter error, because no stored item
    // can hold it.
    if (!query) return errSecItemNotFound;
    return find(keychainOrArray, *query, kSecGenericPasswordItemClass, nullptr, passwordLength,
                passwordData, itemRef);
}

OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType,
                                         UInt32* passwordLength, void** passwordData,
                                         SecKeychainItemRef* itemRef) {
    // Each text field becomes absent when its length is 0 or its pointer is null.
    InternetKey key{text(serverNameLength, serverName),
                    text(securityDomainLength, securityDomain),
                    text(accountNameLength, accountName),
                    text(pathLength, path),
                    port,
                    protocol,
                    authenticationType};
    // As with generic passwords, a key that is not text cannot match any item.
    if (!key.valid()) return errSecItemNotFound;
    // The filter drops items with an authentication type when the default type is wanted.
    auto filter = [authenticationType](const Attributes& attributes, const keychain::ItemFacts&) {
        return authenticationMatches(authenticationType, attributes);
    };
    return find(keychainOrArray, key.query(), kSecInternetPasswordItemClass, filter, passwordLength,
                passwordData, itemRef);
}

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef) {
    // A length with a null pointer is refused; a zero length with a null pointer is allowed.
    if ((serviceNameLength && !serviceName) || (accountNameLength && !accountName))
        return errSecParam;
    // Unlike a look-up, an empty service or account is stored as "", so every generic item carries
    // both attributes.
    std::string serviceText(serviceName ? serviceName : "", serviceNameLength);
    std::string account(accountName ? accountName : "", accountNameLength);
    if (!isText(serviceText) || !isText(account)) return errSecParam;
    // These attributes also serve as the duplicate query, and the filter accepts everything, so
    // any item in the collection with the same service and username is a duplicate.
    Attributes attributes{{"service", serviceText}, {"username", account}};
    auto duplicate = [](const Attributes&, const keychain::ItemFacts&) { return true; };
    return add(keychain, kSecGenericPasswordItemClass, attributes,
               keychain::itemLabel(kSecGenericPasswordItemClass, attributes), attributes, duplicate,
               passwordLength, passwordData, itemRef);
}

OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength,
                                        const char* serverName, UInt32 securityDomainLength,
                                        const char* securityDomain, UInt32 accountNameLength,
                                        const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType,
                                        UInt32 passwordLength, const void* passwordData,
                                        SecKeychainItemRef* itemRef) {
    // The same rule as for generic passwords: a length needs a pointer.
    if ((serverNameLength && !serverName) || (securityDomainLength && !securityDomain) ||
        (accountNameLength && !accountName) || (pathLength && !path))
        return errSecParam;
    InternetKey key{text(serverNameLength, serverName),
                    text(securityDomainLength, securityDomain),
                    text(accountNameLength, accountName),
                    text(pathLength, path),
                    port,
                    protocol,
                    authenticationType};
    // Adding a key that is not text is a parameter error, where a look-up reports "not found".
    if (!key.valid()) return errSecParam;
    // The stored attributes include the schema, and leave out the parts of the key that are
    // absent.
    Attributes attributes = key.query();
    // The account is kept even when empty, as other programs' network passwords have a user.
    if (!attributes.count("user")) attributes["user"] = "";
    Attributes primary = attributes;
    // A duplicate must agree on all seven key attributes, with an absent attribute equal only to
    // an absent one. So an existing item with port "443" does not block a new key with port 0.
    auto duplicate = [primary](const Attributes& have, const keychain::ItemFacts&) {
        for (const char* name :
             {"server", "domain", "user", "object", "port", "protocol", "authtype"})
            if (!sameAttribute(have, name, primary)) return false;
        return true;
    };
    // The service is asked only for the schema and the server: an exact match cannot require
    // attributes to be missing, so the filter does the rest.
    Attributes query{{keychain::schemaAttribute, keychain::networkSchema}};
    if (key.server) query["server"] = *key.server;
    return add(keychain, kSecInternetPasswordItemClass, attributes,
               keychain::itemLabel(kSecInternetPasswordItemClass, attributes), query, duplicate,
               passwordLength, passwordData, itemRef);
}

OSStatus keychain::storeGenericPassword(UInt32 serviceNameLength, const char* serviceName,
                                        UInt32 accountNameLength, const char* accountName,
                                        UInt32 passwordLength, const void* passwordData) {
    // The addition goes to the default keychain and asks for no handle; the lengths and pointers
    // are checked there.
    return store(genericQuery(serviceNameLength, serviceName, accountNameLength, accountName),
                 kSecGenericPasswordItemClass, nullptr, passwordLength, passwordData, [&] {
                     return SecKeychainAddGenericPassword(nullptr, serviceNameLength, serviceName,
                                                          accountNameLength, accountName,
                                                          passwordLength, passwordData, nullptr);
                 });
}

OSStatus keychain::storeInternetPassword(UInt32 serverNameLength, const char* serverName,
                                         UInt32 securityDomainLength, const char* securityDomain,
                                         UInt32 accountNameLength, const char* accountName,
                                         UInt32 pathLength, const char* path, UInt16 port,
                                         SecProtocolType protocol,
                                         SecAuthenticationType authenticationType,
                                         UInt32 passwordLength, const void* passwordData) {
    InternetKey key{text(serverNameLength, serverName),
                    text(securityDomainLength, securityDomain),
                    text(accountNameLength, accountName),
                    text(pathLength, path),
                    port,
                    protocol,
                    authenticationType};
    auto filter = [authenticationType](const Attributes& attributes, const keychain::ItemFacts&) {
        return authenticationMatches(authenticationType, attributes);
    };
    // An invalid key skips the look-up; SecKeychainAddInternetPassword then refuses it with
    // errSecParam.
    return store(key.valid() ? std::optional(key.query()) : std::nullopt,
                 kSecInternetPasswordItemClass, filter, passwordLength, passwordData, [&] {
                     return SecKeychainAddInternetPassword(
                         nullptr, serverNameLength, serverName, securityDomainLength,
                         securityDomain, accountNameLength, accountName, pathLength, path, port,
                         protocol, authenticationType, passwordLength, passwordData, nullptr);
                 });
}
