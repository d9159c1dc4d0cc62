// KeychainAccess: an item's access kept in its keychain:access attribute, and the check made
// before a password is read, an item's access is changed or an item is deleted.
//
// The attribute holds one entry for each ACL, in order, separated by "|" (one line, so that
// other programs show it as they show any attribute):
//   acl;tags=T,T...;prompt=VERSION,FLAGS;desc=D;apps=A
// with the authorization tags in decimal; D "-" for no description, else the description's
// UTF-16 units, four hex digits each; A "*" for every application, else the trusted
// applications separated by ",", each the hex of its path's UTF-8 bytes, ":" and the hex of its
// SHA-256 (A empty: no application). An item without the attribute has one ACL that trusts
// every application for everything; one whose attribute cannot be read has one ACL covering
// every operation that trusts no application, so that anything done to it asks the user.
#pragma once
#include "KeychainObjects.h"

#include <functional>
#include <string>

namespace keychain {

std::string encodeAccess(SecAccessRef access);
// A new access from the attribute's value (null: the item has none).
SecAccessRef decodeAccess(const char* value);

// The access new items get: one ACL for decryption and one for the rest (changing the access,
// deleting the item...), both trusting the given applications (NULL: the calling one, or no
// application when it cannot be named).
SecAccessRef defaultAccess(CFStringRef description, CFArrayRef trusted);

// Whether the calling application may do the operation (CSSM_ACL_AUTHORIZATION_DECRYPT,
// _CHANGE_ACL, _DELETE) to an item with this access: 0 when an ACL covering it (or _ANY)
// trusts every application or the calling one (same path, same SHA-256); otherwise the user
// is asked through the askpass program whether to allow it: errSecInteractionNotAllowed when
// the user would have to be asked and cannot be, errSecAuthFailed when the user said no or no
// ACL covers the operation. The item's label, named in the question, is asked for only then.
OSStatus checkOperation(SecAccessRef access, CSSM_ACL_AUTHORIZATION_TAG operation,
                        const std::function<std::string()>& itemLabel);

} // namespace keychain
