// KeychainItems: searching the service, password buffers and password reads (see the header).
#include "KeychainItems.h"

#include "KeychainAccess.h"

#include <cstdlib>
#include <cstring>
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

OSStatus searchItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<GRef<SecretItem>>& found) {
    GHashTable* table = newAttributeTable(query);
    GError* error = nullptr;
    GList* items =
        secret_service_search_sync(service, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(table);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return statusFromError(error);
    }
    std::vector<GRef<SecretItem>> locked;
    for (GList* node = items; node; node = node->next) {
        auto item = GRef<SecretItem>::adopt(static_cast<SecretItem*>(node->data));
        node->data = nullptr;
        if (!inScope(scope, g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())))) continue;
        Attributes attributes = attributesOf(item.get());
        if (classOf(attributes) != itemClass) continue;
        if (filter && !filter(attributes, factsOf(item.get()))) continue;
        (secret_item_get_locked(item.get()) ? locked : found).push_back(std::move(item));
    }
    g_list_free(items);
    for (auto& item : locked)
        found.push_back(std::move(item));
    return found.empty() ? errSecItemNotFound : errSecSuccess;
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

OSStatus checkItem(SecretItem* item, CSSM_ACL_AUTHORIZATION_TAG operation) {
    Attributes attributes = attributesOf(item);
    auto access = attributes.find(accessAttribute);
    auto held = cf::CFRef<SecAccessRef>::adopt(
        decodeAccess(access == attributes.end() ? nullptr : access->second.c_str()));
    if (!held) return errSecAllocate;
    return checkOperation(held.get(), operation, factsOf(item).label);
}

OSStatus readPassword(SecretService* service, SecretItem* item, UInt32* length, void** data) {
    OSStatus allowed = checkItem(item, CSSM_ACL_AUTHORIZATION_DECRYPT);
    if (allowed != errSecSuccess) return allowed;
    if (secret_item_get_locked(item)) {
        OSStatus unlocked = unlock(service, G_DBUS_PROXY(item));
        if (unlocked != errSecSuccess) return unlocked;
    }
    // Read through the service, not the item, which would keep a copy for as long as it lives.
    GError* error = nullptr;
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(
        service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), nullptr, &error);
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

OSStatus openCollection(SecretService* service, SecKeychainRef keychain,
                        GRef<SecretCollection>& collection) {
    GError* error = nullptr;
    if (keychain)
        collection = GRef<SecretCollection>::adopt(secret_collection_new_for_dbus_path_sync(
            service, keychain->path.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
    else
        collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
            service, "default", SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return statusFromError(error);
    if (!collection) return keychain ? errSecNoSuchKeychain : errSecNoDefaultKeychain;
    if (secret_collection_get_locked(collection.get()))
        return unlock(service, G_DBUS_PROXY(collection.get()));
    return errSecSuccess;
}

} // namespace keychain
