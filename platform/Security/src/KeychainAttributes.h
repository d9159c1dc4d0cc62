// SPDX-License-Identifier: Apache-2.0
// KeychainAttributes: where a keychain item's attributes live in the Secret Service, so that
// the items this library keeps meet the ones other programs keep.
//
// Generic passwords ('genp') are items with a `service` attribute whose `xdg:schema` is not
// org.gnome.keyring.NetworkPassword; internet passwords ('inet') are items of that schema. The
// two never overlap, and items of neither kind are not keychain items.
//
//   tag     'genp'                     'inet'
//   'svce'  service                    -
//   'acct'  username                   user
//   'srvr'  -                          server
//   'sdmn'  -                          domain
//   'path'  -                          object
//   'port'  -                          port (decimal; port 0 stores nothing)
//   'ptcl'  -                          protocol (scheme name, table below; 0 stores nothing)
//   'atyp'  -                          authtype (name, table below; 0 and 'dflt' store nothing)
//   'labl'  the item's label           the item's label
//   'cdat'  the item's creation time   (read only)
//   'mdat'  the item's change time     (read only)
//   other   keychain:<tag>, e.g. keychain:desc, keychain:icmt, keychain:crtr, keychain:gena
//
// Texts are kept as UTF-8; a value that is not UTF-8, holds a NUL or starts with "hex:" is
// kept as "hex:" and its bytes in hex. Numbers and four-character codes ('crtr', 'type',
// 'invi', 'nega', 'cusi', 'scrp') are kept as the decimal UInt32. A protocol or authentication
// type outside the tables is kept as its four characters, trailing spaces dropped.
//
// The item's access (SecAccess.h) is kept in keychain:access; see KeychainAccess.h.
#pragma once
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keychain {

using Attributes = std::map<std::string, std::string>;
using Bytes = std::vector<uint8_t>;

inline constexpr const char* schemaAttribute = "xdg:schema";
inline constexpr const char* networkSchema = "org.gnome.keyring.NetworkPassword";
inline constexpr const char* accessAttribute = "keychain:access";

// The class of an item with these attributes, or none when it is no keychain item.
std::optional<SecItemClass> classOf(const Attributes& attributes);

// What an item holds beside its attributes.
struct ItemFacts {
    std::string label;
    uint64_t created = 0;  // seconds since 1970
    uint64_t modified = 0; // seconds since 1970
};

// Whether the class has the tag at all.
bool hasTag(SecItemClass itemClass, SecItemAttr tag);

// The value of a tag, as the Mac API gives it (see SecKeychainItem.h), of an item of the class;
// an empty value where the item has none.
Bytes readTag(SecItemClass itemClass, SecItemAttr tag, const Attributes& attributes,
              const ItemFacts& facts);
// Whether readTag gives the tag from the item's facts rather than its attributes.
bool readsFacts(SecItemAttr tag);

// The attribute and value that every item of the class whose tag reads as value carries, for
// the service's own search; none where readTag could give the value from more than one stored
// form or from none (numbers and codes, the label and times, the library's own attributes, an
// empty value, which also matches an item without the attribute) or from no form at all (text
// D-Bus cannot carry). Such a tag is compared by readTag alone.
std::optional<std::pair<std::string, std::string>>
searchAttribute(SecItemClass itemClass, SecItemAttr tag, const Bytes& value);

// Stores a value of a tag into the attributes (or the label) of an item of the class; an empty
// or zero value stores nothing. errSecNoSuchAttr for a tag the class has not, errSecReadOnlyAttr
// for the times, errSecParam for a number that is not 4 bytes.
OSStatus writeTag(SecItemClass itemClass, SecItemAttr tag, const void* data, UInt32 length,
                  Attributes& attributes, std::string& label);

// The label of an item the library adds, which other programs show as its name (seahorse's
// list, KeePassXC's entry title, KWallet's entry name): "SERVICE (ACCOUNT)" for a generic
// password, "PROTOCOL://DOMAIN\ACCOUNT@SERVER:PORT/PATH" for an internet password, the parts
// it lacks left out. Two items of one service or server for two accounts are told apart.
std::string itemLabel(SecItemClass itemClass, const Attributes& attributes);

// The scheme name stored for a protocol, and back (0 for a name that is none of them).
std::string protocolName(SecProtocolType protocol);
SecProtocolType protocolCode(std::string_view name);
std::string authenticationName(SecAuthenticationType type);
SecAuthenticationType authenticationCode(std::string_view name);

// A UInt32 in the machine's byte order, as attribute values carry numbers.
Bytes numberBytes(uint32_t value);

} // namespace keychain
