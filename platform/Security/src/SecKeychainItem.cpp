// SPDX-License-Identifier: Apache-2.0
// SecKeychainItem: an item's contents, a new password, deletion, keychain and access (a new
// password, its deletion and a change of its access asked of the access it has).
#include "KeychainAccess.h"
#include "KeychainItems.h"

#include <Security/SecKeychainItem.h>

#include <cstdlib>
#include <cstring>

using keychain::GRef;

namespace {

// The item behind a reference, held for the call, its item object made on first use;
// errSecInvalidItemRef for a deleted item.
OSStatus itemOf(SecKeychainItemRef itemRef, GRef<SecretItem>& item) {
    // The lock is held through the whole lookup, D-Bus round trip included, so two threads using a
    // fresh reference at once make only one item object, and SecKeychainItemDelete cannot mark the
    // reference in the middle of it.
    std::lock_guard lock(itemRef->lock);
    if (itemRef->deleted) return errSecInvalidItemRef;
    // The item object is cached on the reference after the first successful lookup; later calls
    // reuse it without asking the service again.
    if (!itemRef->item) {
        auto [status, service] = keychain::service();
        if (status != errSecSuccess) return status;
        GError* error = nullptr;
        itemRef->item = GRef<SecretItem>::adopt(secret_item_new_for_dbus_path_sync(
            service.get(), itemRef->path.c_str(), SECRET_ITEM_NONE, nullptr, &error));
        // The error is looked at before the result, so a failed lookup reports the service's
        // reason rather than a plain errSecInvalidItemRef.
        if (error) return keychain::statusFromError(error);
        if (!itemRef->item) return errSecInvalidItemRef;
    }
    // The caller gets its own reference, so the object stays alive for the call even if
    // SecKeychainItemDelete resets the cached one meanwhile.
    item = GRef<SecretItem>::retain(itemRef->item.get());
    return errSecSuccess;
}

} // namespace

OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length,
                                    void** outData) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    if (outData && !length) return errSecParam;
    GRef<SecretItem> item;
    OSStatus found = itemOf(itemRef, item);
    if (found != errSecSuccess) return found;
    if (itemClass) *itemClass = itemRef->itemClass;
    if (attrList) {
        // Every tag is checked against the item's class before the password or any attribute is
        // read, so an unknown tag returns errSecNoSuchAttr with nothing written to the outputs.
        if (attrList->count > 0 && !attrList->attr) return errSecParam;
        for (UInt32 i = 0; i < attrList->count; ++i)
            if (!keychain::hasTag(itemRef->itemClass, attrList->attr[i].tag))
                return errSecNoSuchAttr;
    }
    // The password is read before the attributes are copied, so a failed read returns with no
    // attribute buffers to free.
    if (outData) {
        auto [status, service] = keychain::service();
        if (status != errSecSuccess) return status;
        status =
            keychain::readPassword(service.get(), keychain::recordOf(item.get()), length, outData);
        if (status != errSecSuccess) return status;
    }
    if (attrList) {
        keychain::Attributes attributes = keychain::attributesOf(item.get());
        keychain::ItemFacts facts = keychain::factsOf(item.get());
        for (UInt32 i = 0; i < attrList->count; ++i) {
            SecKeychainAttribute& attribute = attrList->attr[i];
            keychain::Bytes value =
                keychain::readTag(itemRef->itemClass, attribute.tag, attributes, facts);
            // The length is set before any copy, so an empty value ends as length 0 with data
            // null.
            attribute.length = static_cast<UInt32>(value.size());
            attribute.data = nullptr;
            if (value.empty()) continue;
            attribute.data = std::malloc(value.size());
            if (!attribute.data) {
                // On a failed allocation the list and the password go back through
                // SecKeychainItemFreeContent, and *outData is cleared so the caller is left
                // holding no freed pointer.
                SecKeychainItemFreeContent(attrList, outData ? *outData : nullptr);
                if (outData) *outData = nullptr;
                return errSecAllocate;
            }
            std::memcpy(attribute.data, value.data(), value.size());
        }
    }
    return errSecSuccess;
}

// Attribute buffers are released with free, matching the malloc in SecKeychainItemCopyContent, and
// reset with their lengths so a second call frees nothing twice; the password goes to
// keychain::freeSecretBuffer instead.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data) {
    if (attrList && attrList->attr)
        for (UInt32 i = 0; i < attrList->count; ++i) {
            std::free(attrList->attr[i].data);
            attrList->attr[i].data = nullptr;
            attrList->attr[i].length = 0;
        }
    keychain::freeSecretBuffer(data);
    return errSecSuccess;
}

OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    // Only the password can be changed here: any attribute in the list makes the call
    // errSecUnimplemented.
    if (attrList && attrList->count > 0) return errSecUnimplemented;
    if (length > 0 && !data) return errSecParam;
    std::string path;
    {
        // The path is copied under the lock, and the lock is dropped before any service call, so
        // other calls on this reference are not held up by D-Bus round trips.
        std::lock_guard lock(itemRef->lock);
        if (itemRef->deleted) return errSecInvalidItemRef;
        path = itemRef->path;
    }
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    // The item's attributes as they are now (its access among them), read with one plain call
    // rather than through an item object, whose making costs round trips of its own; an item
    // gone meanwhile is read as none.
    std::vector<keychain::ItemRecord> records{{path, {}, {}, false}};
    status = keychain::readItems(service.get(), keychain::ItemProperties::attributes, records);
    if (status != errSecSuccess) return status;
    if (records.empty()) return errSecInvalidItemRef;
    // Null data can only come with length 0 here, and then the call only confirms that the item
    // still exists; nothing is written.
    if (!data) return errSecSuccess;
    OSStatus allowed =
        keychain::checkItem(service.get(), records.front(), CSSM_ACL_AUTHORIZATION_ENCRYPT);
    if (allowed != errSecSuccess) return allowed;
    return keychain::writePassword(service.get(), path, length, data);
}

OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    GRef<SecretItem> item;
    OSStatus found = itemOf(itemRef, item);
    if (found != errSecSuccess) return found;
    // Deletion is asked of the item's current access before any request goes to the service.
    OSStatus allowed =
        keychain::checkItem(secret_item_get_service(item.get()), keychain::recordOf(item.get()),
                            CSSM_ACL_AUTHORIZATION_DELETE);
    if (allowed != errSecSuccess) return allowed;
    GError* error = nullptr;
    keychain::WatchedCall call(secret_item_get_service(item.get()));
    secret_item_delete(item.get(), nullptr, keychain::WatchedCall::done, call.data());
    GAsyncResult* result = call.wait();
    // A null result from the watched call is reported as errSecNoSuchKeychain; otherwise the
    // finish call gives the outcome.
    if (!result) return errSecNoSuchKeychain;
    if (!secret_item_delete_finish(item.get(), result, &error))
        return keychain::statusFromError(error);
    // Only after the service confirms the deletion is the reference marked, so later calls on it
    // get errSecInvalidItemRef and the cached object is dropped.
    std::lock_guard lock(itemRef->lock);
    itemRef->item.reset();
    itemRef->deleted = true;
    return errSecSuccess;
}

OSStatus SecKeychainItemCopyKeychain(SecKeychainItemRef itemRef, SecKeychainRef* keychainRef) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    if (!keychainRef) return errSecParam;
    std::string path;
    {
        std::lock_guard lock(itemRef->lock);
        if (itemRef->deleted) return errSecInvalidItemRef;
        path = itemRef->path;
    }
    // The keychain is the item's path up to its last '/':
    // "/org/freedesktop/secrets/collection/login/7" gives
    // "/org/freedesktop/secrets/collection/login".
    path.erase(path.rfind('/'));
    SecKeychainRef made = keychain::newKeychain(std::move(path));
    if (!made) return errSecAllocate;
    *keychainRef = made;
    return errSecSuccess;
}

OSStatus SecKeychainItemCopyAccess(SecKeychainItemRef itemRef, SecAccessRef* access) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    if (!access) return errSecParam;
    GRef<SecretItem> item;
    OSStatus found = itemOf(itemRef, item);
    if (found != errSecSuccess) return found;
    keychain::Attributes attributes = keychain::attributesOf(item.get());
    // An item with no stored access passes null to keychain::decodeAccess; a null result from it
    // is errSecAllocate.
    auto stored = attributes.find(keychain::accessAttribute);
    SecAccessRef made =
        keychain::decodeAccess(stored == attributes.end() ? nullptr : stored->second.c_str());
    if (!made) return errSecAllocate;
    *access = made;
    return errSecSuccess;
}

OSStatus SecKeychainItemSetAccess(SecKeychainItemRef itemRef, SecAccessRef access) {
    if (!keychain::isItem(itemRef)) return errSecInvalidItemRef;
    if (!keychain::isAccess(access)) return errSecParam;
    GRef<SecretItem> item;
    OSStatus found = itemOf(itemRef, item);
    if (found != errSecSuccess) return found;
    // Asked of the access the item has now, not of the one that would replace it.
    OSStatus allowed =
        keychain::checkItem(secret_item_get_service(item.get()), keychain::recordOf(item.get()),
                            CSSM_ACL_AUTHORIZATION_CHANGE_ACL);
    if (allowed != errSecSuccess) return allowed;
    // The item's settable attributes are carried over and only the access attribute is replaced,
    // so the write keeps the item's other attributes.
    keychain::Attributes attributes =
        keychain::settableAttributes(item.get(), keychain::attributesOf(item.get()));
    attributes[keychain::accessAttribute] = keychain::encodeAccess(access);
    GHashTable* table = keychain::newAttributeTable(attributes);
    GError* error = nullptr;
    gboolean done = secret_item_set_attributes_sync(item.get(), nullptr, table, nullptr, &error);
    g_hash_table_unref(table);
    return done ? errSecSuccess : keychain::statusFromError(error);
}
