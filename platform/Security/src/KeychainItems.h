// SPDX-License-Identifier: Apache-2.0
// KeychainItems: what the look-ups, additions and searches share: an item's attributes and
// facts as libsecret gives them, the search of the service, the password buffers handed to
// callers (wiped when given back), the item's access asked before it is read, changed or
// deleted.
#pragma once
#include "KeychainAttributes.h"
#include "KeychainCollections.h"
#include "KeychainObjects.h"

#include <functional>

namespace keychain {

Attributes attributesOf(SecretItem* item);
// The attributes to set on the item in place of the ones it has: all of them but those the
// service derives from the item itself and refuses to be given (KeePassXC's Uuid and Path,
// known by a Uuid that is the name of the item's own object). KeePassXC keeps an attribute that
// is left out of a change, so one is never removed there.
Attributes settableAttributes(SecretItem* item, Attributes attributes);
ItemFacts factsOf(SecretItem* item);
// The item object's record, from the properties it holds.
ItemRecord recordOf(SecretItem* item);

// The items of the class in the scope whose attributes include every one of query and that
// pass the filter (when given), unlocked ones first; errSecItemNotFound when there are none.
// A query that is not empty is the service's own search, so its cost is that of what it finds,
// and of the found items only what is asked for is read: their facts, given to the filter, are
// empty unless every property is read. An empty query lists the scope's collections and reads
// every property. When none is found and a locked collection of the scope shows no items
// (KeePassXC hides a locked database's), it is opened through the service's prompt and searched
// again; without a way to prompt, errSecInteractionNotAllowed.
OSStatus searchItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass, ItemProperties which,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<ItemRecord>& found);

// The items a look-up chooses from (a find, or a store replacing what a find finds): with no
// keychain given, the default keychain is searched first, as the search list puts it first, and
// where it holds an unlocked match its matches alone are the answer (one search of that
// collection, whatever the other collections hold, and every property of each match read);
// else, and with a scope, what searchItems finds.
OSStatus lookUpItems(SecretService* service, const std::vector<std::string>& scope,
                     const Attributes& query, SecItemClass itemClass, ItemProperties which,
                     const std::function<bool(const Attributes&, const ItemFacts&)>& filter,
                     std::vector<ItemRecord>& found);

// A buffer holding a copy of length bytes for a caller, who gives it back with
// SecKeychainItemFreeContent, which wipes it; null when memory runs out.
void* newSecretBuffer(const void* bytes, size_t length);
// Wipes and frees such a buffer (null does nothing).
void freeSecretBuffer(void* data);

// Whether the calling application may do the operation to the item, by the access stored with
// it (checkOperation, KeychainAccess.h). Every item handed out, however it was found, is asked
// here. The item's label is read from the service only when the user is asked and the record
// does not hold it.
OSStatus checkItem(SecretService* service, const ItemRecord& item,
                   CSSM_ACL_AUTHORIZATION_TAG operation);

// The item's password into a new secret buffer, after its access allowed the calling
// application and its collection was unlocked (prompting where allowed).
OSStatus readPassword(SecretService* service, const ItemRecord& item, UInt32* length, void** data);

// Replaces the item's password: one SetSecret call on the service's connection, the secret sent
// in the service's session (once more on a session opened afresh when the service lost it). Ask
// the item's access first (checkItem).
OSStatus writePassword(SecretService* service, const std::string& item, UInt32 length,
                       const void* data);

// The collection a keychain names (NULL: the default one), unlocked.
OSStatus openCollection(SecretService* service, SecKeychainRef keychain,
                        GRef<SecretCollection>& collection);

// The GHashTable of attributes libsecret takes.
GHashTable* newAttributeTable(const Attributes& attributes);

} // namespace keychain
