// SPDX-License-Identifier: Apache-2.0
// KeychainItems: searching the service, password buffers and password reads (see the header).
#include "KeychainItems.h"

#include "KeychainAccess.h"
#include "KeychainCollections.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace keychain {
namespace {

// Password buffers carry their length in front, so that the wipe needs no more than the
// pointer the caller holds.
constexpr size_t bufferHeader = 16;

} // namespace

Attributes attributesOf(SecretItem* item) {
    Attributes attributes;
    GHashTable* table = secret_item_get_attributes(item);
    if (!table) return attributes;
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &value))
        attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    g_hash_table_unref(table);
    return attributes;
}

Attributes settableAttributes(SecretItem* item, Attributes attributes) {
    auto uuid = attributes.find("Uuid");
    if (uuid == attributes.end()) return attributes;
    std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    if (path.substr(path.rfind('/') + 1) == uuid->second) {
        attributes.erase(uuid);
        attributes.erase("Path");
    }
    return attributes;
}

ItemFacts factsOf(SecretItem* item) {
    ItemFacts facts;
    gchar* label = secret_item_get_label(item);
    if (label) facts.label = label;
    g_free(label);
    facts.created = secret_item_get_created(item);
    facts.modified = secret_item_get_modified(item);
    return facts;
}

GHashTable* newAttributeTable(const Attributes& attributes) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const auto& [name, value] : attributes)
        g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
    return table;
}

ItemRecord recordOf(SecretItem* item) {
    return {g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), attributesOf(item), factsOf(item),
            secret_item_get_locked(item) != FALSE, true};
}

namespace {

// The paths of every item of the collections in the scope (all of them for an empty scope), as
// each collection lists them; collections that are not there are passed over.
OSStatus listItems(SecretService* service, const std::vector<std::string>& scope,
                   std::vector<std::string>& items) {
    std::vector<std::string> collections = scope;
    if (scope.empty()) {
        OSStatus status = collectionPaths(service, collections);
        if (status != errSecSuccess) return status;
    }
    for (const std::string& collection : collections) {
        std::vector<std::string> paths;
        OSStatus status = itemPaths(service, collection, paths);
        if (status == errSecNoSuchKeychain) return status;
        if (status != errSecSuccess) continue;
        items.insert(items.end(), paths.begin(), paths.end());
    }
    return errSecSuccess;
}

// The items of the class in the scope that match, unlocked ones first.
OSStatus searchOnce(SecretService* service, const std::vector<std::string>& scope,
                    const Attributes& query, SecItemClass itemClass, ItemProperties which,
                    const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                    std::vector<ItemRecord>& found) {
    std::vector<ItemRecord> items;
    if (query.empty()) {
        // An empty search is answered with every item by some services and with none by others
        // (KeePassXC), so every item is read from the collections instead, with its locked state.
        std::vector<std::string> paths;
        OSStatus status = listItems(service, scope, paths);
        if (status != errSecSuccess) return status;
        for (std::string& path : paths)
            if (inScope(scope, path.c_str())) items.push_back({std::move(path), {}, {}, false});
        which = ItemProperties::all;
    } else {
        // The search tells the locked items apart, so that need not be read of each.
        std::vector<std::string> unlocked, locked;
        OSStatus status = searchPaths(service, query, unlocked, locked);
        if (status != errSecSuccess) return status;
        for (auto* paths : {&unlocked, &locked})
            for (std::string& path : *paths)
                if (inScope(scope, path.c_str()))
                    items.push_back({std::move(path), {}, {}, paths == &locked});
    }
    OSStatus status = readItems(service, which, items);
    if (status != errSecSuccess) return status;
    std::vector<ItemRecord> locked;
    for (auto& item : items) {
        if (classOf(item.attributes) != itemClass) continue;
        if (filter && !filter(item.attributes, item.facts)) continue;
        (item.locked ? locked : found).push_back(std::move(item));
    }
    for (auto& item : locked)
        found.push_back(std::move(item));
    return found.empty() ? errSecItemNotFound : errSecSuccess;
}

// Opens, through the service's prompt, each locked collection of the scope that shows no items
// while locked (KeePassXC's databases): until then what it holds cannot be searched. opened says
// whether there was one; errSecInteractionNotAllowed when one cannot be opened without asking.
OSStatus openHiddenCollections(SecretService* service, const std::vector<std::string>& scope,
                               bool& opened) {
    opened = false;
    std::vector<std::string> collections = scope;
    if (scope.empty()) {
        OSStatus status = collectionPaths(service, collections);
        if (status != errSecSuccess) return status;
    }
    for (const std::string& path : collections) {
        GError* error = nullptr;
        auto collection = GRef<SecretCollection>::adopt(secret_collection_new_for_dbus_path_sync(
            service, path.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
        if (error) {
            OSStatus status = statusFromError(error);
            if (status == errSecNoSuchKeychain) return status;
            continue;
        }
        if (!collection || !secret_collection_get_locked(collection.get())) continue;
        std::vector<std::string> items;
        if (itemPaths(service, path, items) != errSecSuccess || !items.empty()) continue;
        OSStatus status = unlock(service, path.c_str());
        if (status != errSecSuccess) return status;
        opened = true;
    }
    return errSecSuccess;
}

} // namespace

OSStatus searchItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass, ItemProperties which,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<ItemRecord>& found) {
    OSStatus status = searchOnce(service, scope, query, itemClass, which, filter, found);
    if (status != errSecItemNotFound) return status;
    // Nothing found may be a locked collection that hides its items.
    bool opened = false;
    OSStatus openedStatus = openHiddenCollections(service, scope, opened);
    if (openedStatus != errSecSuccess) return openedStatus;
    return opened ? searchOnce(service, scope, query, itemClass, which, filter, found) : status;
}

OSStatus lookUpItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass, ItemProperties which,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<ItemRecord>& found) {
    if (scope.empty() && !query.empty()) {
        std::vector<std::string> paths;
        // A service that cannot search its default collection by the alias's path (it keeps no
        // alias) is searched whole, which also tells every error.
        if (searchDefaultCollectionPaths(service, query, paths) == errSecSuccess &&
            !paths.empty()) {
            std::vector<ItemRecord> items;
            for (std::string& path : paths)
                items.push_back({std::move(path), {}, {}, false});
            // Every property, for the locked state the collection's search does not give.
            OSStatus status = readItems(service, ItemProperties::all, items);
            if (status != errSecSuccess) return status;
            for (auto& item : items)
                if (!item.locked && classOf(item.attributes) == itemClass &&
                    (!filter || filter(item.attributes, item.facts)))
                    found.push_back(std::move(item));
            if (!found.empty()) return errSecSuccess;
        }
    }
    return searchItems(service, scope, query, itemClass, which, filter, found);
}

void* newSecretBuffer(const void* bytes, size_t length) {
    auto* block = static_cast<uint8_t*>(std::malloc(bufferHeader + length + 1));
    if (!block) return nullptr;
    std::memcpy(block, &length, sizeof length);
    if (length) std::memcpy(block + bufferHeader, bytes, length);
    block[bufferHeader + length] = 0;
    return block + bufferHeader;
}

void freeSecretBuffer(void* data) {
    if (!data) return;
    auto* block = static_cast<uint8_t*>(data) - bufferHeader;
    size_t length;
    std::memcpy(&length, block, sizeof length);
    explicit_bzero(block, bufferHeader + length + 1);
    std::free(block);
}

namespace {

std::string attributeOr(const Attributes& attributes, const char* name, const char* other) {
    auto found = attributes.find(name);
    if (found == attributes.end()) found = attributes.find(other);
    return found == attributes.end() ? std::string() : found->second;
}

// Stores the access as the item's (the user's "always allow"); a failure leaves the item as it
// was, to be asked about again.
void storeAccess(SecretService* service, const std::string& path, SecAccessRef access) {
    GError* error = nullptr;
    auto item = GRef<SecretItem>::adopt(secret_item_new_for_dbus_path_sync(
        service, path.c_str(), SECRET_ITEM_NONE, nullptr, &error));
    g_clear_error(&error);
    if (!item) return;
    Attributes attributes = settableAttributes(item.get(), attributesOf(item.get()));
    attributes[accessAttribute] = encodeAccess(access);
    GHashTable* table = newAttributeTable(attributes);
    secret_item_set_attributes_sync(item.get(), nullptr, table, nullptr, &error);
    g_hash_table_unref(table);
    g_clear_error(&error);
}

} // namespace

OSStatus checkItem(SecretService* service, const ItemRecord& item,
                   CSSM_ACL_AUTHORIZATION_TAG operation) {
    auto access = item.attributes.find(accessAttribute);
    auto held = cf::CFRef<SecAccessRef>::adopt(
        decodeAccess(access == item.attributes.end() ? nullptr : access->second.c_str()));
    if (!held) return errSecAllocate;
    auto names = [&]() {
        ItemNames named{{},
                        attributeOr(item.attributes, "service", "server"),
                        attributeOr(item.attributes, "username", "user")};
        if (item.hasFacts) {
            named.label = item.facts.label;
        } else if (readLabel(service, item.path, named.label) != errSecSuccess) {
            // A label that cannot be read leaves the question naming the item by nothing.
            named.label.clear();
        }
        return named;
    };
    bool trusted = false;
    OSStatus status = checkOperation(held.get(), operation, names, &trusted);
    if (status == errSecSuccess && trusted) storeAccess(service, item.path, held.get());
    return status;
}

OSStatus readPassword(SecretService* service, const ItemRecord& item, UInt32* length, void** data) {
    OSStatus allowed = checkItem(service, item, CSSM_ACL_AUTHORIZATION_DECRYPT);
    if (allowed != errSecSuccess) return allowed;
    if (item.locked) {
        OSStatus unlocked = unlock(service, item.path.c_str());
        if (unlocked != errSecSuccess) return unlocked;
    }
    // Read through the service, not an item object, which would keep a copy for as long as it
    // lives.
    GError* error = nullptr;
    SecretValue* value =
        secret_service_get_secret_for_dbus_path_sync(service, item.path.c_str(), nullptr, &error);
    if (isLostSession(error)) {
        // Once more, on a session opened afresh.
        g_clear_error(&error);
        auto [status, fresh] = freshService();
        if (status != errSecSuccess) return status;
        value = secret_service_get_secret_for_dbus_path_sync(fresh.get(), item.path.c_str(),
                                                             nullptr, &error);
    }
    if (error) return statusFromError(error);
    if (!value) return errSecInteractionNotAllowed;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    void* buffer = newSecretBuffer(bytes, size);
    // libsecret keeps the secret in memory of its own that it wipes when the value goes.
    secret_value_unref(value);
    if (!buffer) return errSecAllocate;
    *length = static_cast<UInt32>(size);
    *data = buffer;
    return errSecSuccess;
}

namespace {

// One SetSecret of the item on the service's session; the service's error, if any, in error.
OSStatus setSecret(SecretService* service, const std::string& item, UInt32 length, const void* data,
                   GError*& error) {
    SecretValue* value =
        secret_value_new(length ? static_cast<const gchar*>(data) : "", length, "text/plain");
    // Encrypted for the session where it has a key, as libsecret's own item calls send it.
    GVariant* secret = secret_service_encode_dbus_secret(service, value);
    secret_value_unref(value);
    if (!secret) return errSecInternalComponent;
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
    WatchedCall call(service);
    g_dbus_connection_call(connection, g_dbus_proxy_get_name(proxy), item.c_str(),
                           "org.freedesktop.Secret.Item", "SetSecret",
                           g_variant_new("(@(oayays))", secret), G_VARIANT_TYPE("()"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, WatchedCall::done, call.data());
    GAsyncResult* result = call.wait();
    if (!result) return errSecNoSuchKeychain;
    GVariant* reply = g_dbus_connection_call_finish(connection, result, &error);
    if (reply) g_variant_unref(reply);
    return errSecSuccess;
}

} // namespace

OSStatus writePassword(SecretService* service, const std::string& item, UInt32 length,
                       const void* data) {
    GError* error = nullptr;
    OSStatus status = setSecret(service, item, length, data, error);
    if (status != errSecSuccess) return status;
    if (isLostSession(error)) {
        // Once more, on a session opened afresh.
        g_clear_error(&error);
        auto [freshStatus, fresh] = freshService();
        if (freshStatus != errSecSuccess) return freshStatus;
        status = setSecret(fresh.get(), item, length, data, error);
        if (status != errSecSuccess) return status;
    }
    return error ? statusFromError(error) : errSecSuccess;
}

OSStatus openCollection(SecretService* service, SecKeychainRef keychain,
                        GRef<SecretCollection>& collection) {
    std::string path;
    if (keychain) {
        path = keychain->path;
    } else {
        OSStatus status = defaultCollectionPath(service, path);
        if (status != errSecSuccess) return status;
    }
    GError* error = nullptr;
    collection = GRef<SecretCollection>::adopt(secret_collection_new_for_dbus_path_sync(
        service, path.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return statusFromError(error);
    if (!collection) return keychain ? errSecNoSuchKeychain : errSecNoDefaultKeychain;
    if (secret_collection_get_locked(collection.get())) return unlock(service, path.c_str());
    return errSecSuccess;
}

} // namespace keychain
