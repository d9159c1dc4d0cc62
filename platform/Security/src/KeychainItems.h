// KeychainItems: what the look-ups, additions and searches share: an item's attributes and
// facts as libsecret gives them, the search of the service, the password buffers handed to
// callers (wiped when given back), the item's access asked before it is read, changed or
// deleted.
#pragma once
#include "KeychainAttributes.h"
#include "KeychainObjects.h"

#include <functional>

namespace keychain {

Attributes attributesOf(SecretItem* item);
ItemFacts factsOf(SecretItem* item);

// The items of the class in the scope whose attributes include every one of query and that
// pass the filter (when given), unlocked ones first; errSecItemNotFound when there are none.
OSStatus searchItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<GRef<SecretItem>>& found);

// A buffer holding a copy of length bytes for a caller, who gives it back with
// SecKeychainItemFreeContent, which wipes it; null when memory runs out.
void* newSecretBuffer(const void* bytes, size_t length);
// Wipes and frees such a buffer (null does nothing).
void freeSecretBuffer(void* data);

// Whether the calling application may do the operation to the item, by the access stored with
// it now (checkOperation, KeychainAccess.h).
OSStatus checkItem(SecretItem* item, CSSM_ACL_AUTHORIZATION_TAG operation);

// The item's password into a new secret buffer, after its access allowed the calling
// application and its collection was unlocked (prompting where allowed).
OSStatus readPassword(SecretService* service, SecretItem* item, UInt32* length, void** data);

// The collection a keychain names (NULL: the default one), unlocked.
OSStatus openCollection(SecretService* service, SecKeychainRef keychain,
                        GRef<SecretCollection>& collection);

// The GHashTable of attributes libsecret takes.
GHashTable* newAttributeTable(const Attributes& attributes);

} // namespace keychain
