// KeychainCollections: the service's collections and their items as the service lists them now,
// and the default keychain's collection, found the same way on every provider.
//
// Providers differ here. gnome-keyring keeps the `default` alias; KeePassXC names a collection
// for each open database and may keep no alias that can be read; a service that lists no alias
// still has collections. The empty search (every item) is answered by gnome-keyring and KWallet
// but by KeePassXC with nothing, so the items of a collection are read from its Items property.
#pragma once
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

// The default keychain's collection: the one the `default` alias names; else, where the service
// keeps no such alias, its first collection other than gnome-keyring's transient `session` one.
// Nothing is created: errSecNoDefaultKeychain when there is none.
OSStatus defaultCollectionPath(SecretService* service, std::string& path);

} // namespace keychain
