// SPDX-License-Identifier: Apache-2.0
// SecAccess: who may do what with a keychain item, as a list of ACLs (SecACL.h).
//
// An item's access is kept with the item in the Secret Service (KeychainAttributes.h) and
// enforced by this library on the calling application (SecTrustedApplication.h) before it
// - reads the item's password: the ACLs that cover CSSM_ACL_AUTHORIZATION_DECRYPT;
// - changes the item's access (SecKeychainItemSetAccess): those that cover
//   CSSM_ACL_AUTHORIZATION_CHANGE_ACL, asked of the access the item has, not the new one;
// - deletes the item (SecKeychainItemDelete): those that cover CSSM_ACL_AUTHORIZATION_DELETE;
// an ACL with CSSM_ACL_AUTHORIZATION_ANY covers all three. One that trusts every application,
// or lists the calling application (same path, same SHA-256), allows it. Otherwise the user is
// asked through the askpass rule that authorization passwords follow too (Authorization.h):
// the program QUINTAVER_ASKPASS names, else SSH_ASKPASS, used when QUINTAVER_ASKPASS_REQUIRE
// (else SSH_ASKPASS_REQUIRE) is "force" or, unless it is "never", when there is no controlling
// terminal. It runs with SSH_ASKPASS_PROMPT=confirm and the question ("Allow APPLICATION to read
// / change the access of / delete the keychain item "LABEL"?") as its only argument, standard
// input and error /dev/null, for at most ten minutes; exit status 0 means yes (errSecAuthFailed
// for no, or when it is killed at that bound). It is run only when interaction is allowed
// (SecKeychainSetUserInteractionAllowed); with no way to ask (no program, or one that cannot be
// started) the answer is errSecInteractionNotAllowed. No ACL covering the operation at all is
// errSecAuthFailed.
//
// This guards against other applications that go through this library and against a changed
// file of a trusted application; it cannot stop a process of the same user that talks to the
// Secret Service directly, nor one that runs its code inside a trusted application.
//
// An item stored by another program, with no access of ours, has one ACL that trusts every
// application for everything.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

CFTypeID SecAccessGetTypeID(void);

// A new access with the ACLs that items added through this library get: one for decryption,
// and one for everything else (changing the access, deleting the item...), both trusting the
// applications of trustedList (NULL: the calling application alone, or no application when it
// cannot be named), so that any other application is asked about first; descriptor is the
// description of both.
OSStatus SecAccessCreate(CFStringRef descriptor, CFArrayRef trustedList, SecAccessRef* accessRef);

// The access's ACLs, a new array of the access's own ACL objects: changing one changes the
// access, and each stays valid while the access lives.
OSStatus SecAccessCopyACLList(SecAccessRef accessRef, CFArrayRef* aclList);

CF_EXTERN_C_END
