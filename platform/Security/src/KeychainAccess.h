// SPDX-License-Identifier: Apache-2.0
// KeychainAccess: an item's access kept in its keychain:access attribute, and the check made
// before a password is read, an item's access is changed or an item is deleted.
//
// The attribute holds one entry for each ACL, in order, separated by "|" (one line, so that
// other programs show it as they show any attribute):
//   acl;tags=T,T...;prompt=VERSION,FLAGS;desc=D;apps=A
// with the authorization tags in decimal; D "-" for no description, else the description's
// UTF-16 units, four hex digits each; A "*" for every application, else the trusted
// applications separated by ",", each the hex of its path's UTF-8 bytes, ":" and the hex of its
// SHA-256, and for a signed jar ":", the hex of its signer's certificate's SHA-256, ":" and the
// hex of the program's name (A empty: no application). Entries of two fields, all there were
// before signers, read as they always did; a reader that knows only those takes an entry of
// four for an attribute it cannot read, which asks the user. An item without the attribute has
// one ACL that trusts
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

// How the user is shown an item.
struct ItemNames {
    std::string label;
    std::string service; // service or server: empty when it has none
    std::string account;
};

// Whether the calling application may do the operation (CSSM_ACL_AUTHORIZATION_DECRYPT,
// _CHANGE_ACL, _DELETE) to an item with this access: 0 when an ACL covering it (or _ANY)
// trusts every application or the calling one (the same signer and name for a signed jar, else
// the same path and SHA-256: KeychainApplication.h's sameApplication). Otherwise the user is
// asked: through the askpass program when the askpass rule chooses one (Askpass.h: allow or
// not), else, in a graphical session, through the desktop's prompter (DesktopPrompt.h: allow,
// always allow, deny). Always allow adds the calling application to the trusted applications
// of the ACLs covering the operation in access, and sets *trusted (when given) for the caller
// to store it. errSecInteractionNotAllowed when the user would have to be asked and cannot be
// (prompting off, no askpass and no graphical session, neither can be run), errSecAuthFailed
// when the user said no or no ACL covers the operation, errSecUserCanceled when the desktop's
// dialog went unanswered for kDesktopPromptSeconds. The item's names, shown in the question,
// are asked for only then.
OSStatus checkOperation(SecAccessRef access, CSSM_ACL_AUTHORIZATION_TAG operation,
                        const std::function<ItemNames()>& itemNames, bool* trusted = nullptr);

} // namespace keychain
