// KeychainCollections: the service's collections and their items as the service lists them now,
// the items a search of the service finds with their properties, and the default keychain's
// collection, found the same way on every provider.
//
// Items are read with plain calls on the service's connection, never through a proxy object for
// each (a proxy asks the bus who owns the name and subscribes to signals: two round trips and
// two match rules an item); the properties of many items are asked for at once, their replies
// awaited together, so reading them costs about one round trip whatever their number.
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

// An item as the service describes it: its object path and properties.
struct ItemRecord {
    std::string path;
    Attributes attributes;
    ItemFacts facts;
    bool locked = false;
};

// The object paths of the items whose attributes include every one of query, as the service's
// own search finds them (one call), unlocked ones first. query is never empty: KeePassXC answers
// the empty search with nothing.
OSStatus searchPaths(SecretService* service, const Attributes& query,
                     std::vector<std::string>& paths);

// The properties of the items at the paths, in their order; items gone meanwhile are passed
// over. errSecNoSuchKeychain when the service is gone.
OSStatus readItems(SecretService* service, const std::vector<std::string>& paths,
                   std::vector<ItemRecord>& records);

// The default keychain's collection: the one the `default` alias names; else, where the service
// keeps no such alias, its first collection other than gnome-keyring's transient `session` one.
// Nothing is created: errSecNoDefaultKeychain when there is none.
OSStatus defaultCollectionPath(SecretService* service, std::string& path);

} // namespace keychain
