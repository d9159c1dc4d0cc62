// SPDX-License-Identifier: Apache-2.0
// KeychainCollections: the service's collections and their items as the service lists them now,
// the items a search of the service finds with their properties, and the default keychain's
// collection, found the same way on every provider.
//
// Items are read with plain calls on the service's connection, never through a proxy object for
// each (a proxy asks the bus who owns the name and subscribes to signals: two round trips and
// two match rules an item); the properties of many items are asked for at once, their replies
// awaited together, so reading them costs about one round trip whatever their number. A look-up
// reads only what it needs: the attributes, the locked state as the search gave it, and the
// label only when a question to the user names the item.
//
// Providers differ here. gnome-keyring keeps the `default` alias; KeePassXC names a collection
// for each open database and may keep no alias that can be read; a service that lists no alias
// still has collections. The empty search (every item) is answered by gnome-keyring and KWallet
// but by KeePassXC with nothing, so the items of a collection are read from its Items property.
#pragma once
#include "KeychainAttributes.h"
#include "KeychainService.h"

#include <string>
#include <vector>

namespace keychain {

// The object paths of the service's collections (its Collections property, read now);
// errSecNoSuchKeychain when the service is gone.
OSStatus collectionPaths(SecretService* service, std::vector<std::string>& paths);

// The object paths of a collection's items (its Items property, read now). A locked collection
// may list none (KeePassXC shows a locked database's items to nobody).
OSStatus itemPaths(SecretService* service, const std::string& collection,
                   std::vector<std::string>& paths);

// An item as the service describes it: its object path, its attributes, whether it is locked,
// and its facts (label and times) when they were read.
struct ItemRecord {
    std::string path;
    Attributes attributes;
    ItemFacts facts;
    bool locked = false;
    bool hasFacts = false;
};

// The object paths of the items whose attributes include every one of query, as the service's
// own search finds them (one call), the unlocked ones and the locked ones apart. query is never
// empty: KeePassXC answers the empty search with nothing.
OSStatus searchPaths(SecretService* service, const Attributes& query,
                     std::vector<std::string>& unlocked, std::vector<std::string>& locked);

// The object paths of the default keychain's items whose attributes include every one of query:
// the collection's own search, through the path that names the `default` alias (one call, no
// look-up of the alias first, and a cost that grows with that collection alone). Locked items are
// not told apart. A service that answers the alias's path with an error (it keeps no alias, or
// no such object) gives that error's status.
OSStatus searchDefaultCollectionPaths(SecretService* service, const Attributes& query,
                                      std::vector<std::string>& paths);

// What is read of an item: its attributes alone (one property), or every property (label,
// times and locked state too).
enum class ItemProperties { attributes, all };

// Reads the properties of the items, whose paths are given, into their records, in their order;
// reading all of them sets locked from the item's own property, else it is left as given. Items
// gone meanwhile are removed. errSecNoSuchKeychain when the service is gone.
OSStatus readItems(SecretService* service, ItemProperties which, std::vector<ItemRecord>& records);

// The item's label (its Label property, read now).
OSStatus readLabel(SecretService* service, const std::string& item, std::string& label);

// Whether the item is still there: one property read, far cheaper in a large keyring than the
// whole set an item object loads. errSecInvalidItemRef when it is gone.
OSStatus itemExists(SecretService* service, const std::string& item);

// The default keychain's collection: the one the `default` alias names; else, where the service
// keeps no such alias, its first collection other than gnome-keyring's transient `session` one.
// Nothing is created: errSecNoDefaultKeychain when there is none.
OSStatus defaultCollectionPath(SecretService* service, std::string& path);

} // namespace keychain
