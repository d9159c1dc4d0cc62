// KeychainAccess: an item's access kept in its keychain:access attribute, and the check made
// before a password is read.
//
// The attribute holds one entry for each ACL, in order, separated by "|" (one line, so that
// other programs show it as they show any attribute):
//   acl;tags=T,T...;prompt=VERSION,FLAGS;desc=D;apps=A
// with the authorization tags in decimal; D "-" for no description, else the description's
// UTF-16 units, four hex digits each; A "*" for every application, else the trusted
// applications separated by ",", each the hex of its path's UTF-8 bytes, ":" and the hex of its
// SHA-256 (A empty: no application). An item without the attribute has one ACL that trusts
// every application for everything; one whose attribute cannot be read has one ACL covering
// decryption that trusts no application, so that reading it asks the user.
#pragma once
#include "KeychainObjects.h"

#include <array>
#include <optional>
#include <string>

namespace keychain {

std::string encodeAccess(SecAccessRef access);
// A new access from the attribute's value (null: the item has none).
SecAccessRef decodeAccess(const char* value);

// The access new items get: the given applications (NULL: the calling one) for decryption,
// every application for the rest.
SecAccessRef defaultAccess(CFStringRef description, CFArrayRef trusted);

// Whether the calling application may read the password of an item with this access: 0, or
// errSecInteractionNotAllowed when the user would have to be asked and cannot be,
// errSecAuthFailed when the user said no or no ACL covers decryption.
OSStatus checkDecrypt(SecAccessRef access, const std::string& itemLabel);

std::optional<std::array<uint8_t, 32>> sha256OfFile(const char* path);
std::optional<std::string> callingApplicationPath();

} // namespace keychain
