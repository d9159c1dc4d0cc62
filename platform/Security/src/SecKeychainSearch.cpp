// SPDX-License-Identifier: Apache-2.0
// SecKeychainSearch: searches gathered when made and stepped one item at a time.
#include "KeychainCollections.h"
#include "KeychainItems.h"

#include <Security/SecKeychainSearch.h>

#include <cstring>

using keychain::Attributes;

OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef) {
    if (!searchRef) return errSecParam;
    if (itemClass != kSecGenericPasswordItemClass && itemClass != kSecInternetPasswordItemClass)
        return errSecNoSuchClass;
    auto scope = keychain::scopeOf(keychainOrArray);
    if (!scope) return errSecParam;
    struct Wanted {
        SecItemAttr tag;
        keychain::Bytes value;
    };
    std::vector<Wanted> wanted;
    // The label and times are read of the found items only when a wanted value needs them.
    auto properties = keychain::ItemProperties::attributes;
    if (attrList) {
        if (attrList->count > 0 && !attrList->attr) return errSecParam;
        for (UInt32 i = 0; i < attrList->count; ++i) {
            const SecKeychainAttribute& attribute = attrList->attr[i];
            if (!keychain::hasTag(itemClass, attribute.tag)) return errSecNoSuchAttr;
            if (attribute.length > 0 && !attribute.data) return errSecParam;
            const auto* bytes = static_cast<const uint8_t*>(attribute.data);
            wanted.push_back({attribute.tag, keychain::Bytes(bytes, bytes + attribute.length)});
            if (keychain::readsFacts(attribute.tag)) properties = keychain::ItemProperties::all;
        }
    }
    // The service's own search narrows by class and by every wanted value stored as plain text,
    // so the search costs what it finds; every wanted value is still compared here, in the form
    // the caller gave it.
    Attributes query;
    if (itemClass == kSecInternetPasswordItemClass)
        query[keychain::schemaAttribute] = keychain::networkSchema;
    bool contradictory = false; // two values wanted of one attribute: no item has both
    for (const Wanted& want : wanted)
        if (auto attribute = keychain::searchAttribute(itemClass, want.tag, want.value)) {
            auto [place, added] = query.insert(*attribute);
            if (!added && place->second != attribute->second) contradictory = true;
        }
    auto filter = [&](const Attributes& attributes, const keychain::ItemFacts& facts) {
        for (const Wanted& want : wanted)
            if (keychain::readTag(itemClass, want.tag, attributes, facts) != want.value)
                return false;
        return true;
    };
    auto [status, service] = keychain::service();
    if (status != errSecSuccess) return status;
    std::vector<keychain::ItemRecord> found;
    if (!contradictory) {
        status = keychain::searchItems(service.get(), *scope, query, itemClass, properties, filter,
                                       found);
        if (status != errSecSuccess && status != errSecItemNotFound) return status;
    }
    auto* search = _CFRuntimeNew<__SecKeychainSearch>(SecKeychainSearchGetTypeID());
    if (!search) return errSecAllocate;
    search->itemClass = itemClass;
    for (auto& item : found)
        search->paths.push_back(std::move(item.path));
    *searchRef = search;
    return errSecSuccess;
}

OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef) {
    if (!keychain::isSearch(searchRef)) return errSecInvalidSearchRef;
    if (!itemRef) return errSecParam;
    std::lock_guard lock(searchRef->lock);
    while (searchRef->next < searchRef->paths.size()) {
        auto [status, service] = keychain::service();
        if (status != errSecSuccess) return status;
        const std::string& path = searchRef->paths[searchRef->next];
        // The item handed out makes its item object only when a call needs it: loading every
        // property here would cost the search as much again in a large keyring.
        status = keychain::itemExists(service.get(), path);
        if (status == errSecInvalidItemRef) {
            // An item deleted since the search was made is passed over.
            ++searchRef->next;
            continue;
        }
        if (status != errSecSuccess) return status;
        SecKeychainItemRef made = keychain::newItem(path, searchRef->itemClass);
        if (!made) return errSecAllocate;
        ++searchRef->next;
        *itemRef = made;
        return errSecSuccess;
    }
    return errSecItemNotFound;
}
