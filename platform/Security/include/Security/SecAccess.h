// SecAccess: who may do what with a keychain item, as a list of ACLs (SecACL.h).
//
// An item's access is kept with the item in the Secret Service (KeychainAttributes.h) and
// enforced by this library: reading a password asks the ACLs that cover decryption
// (CSSM_ACL_AUTHORIZATION_DECRYPT or _ANY). One that trusts every application, or lists the
// calling application (same path, same SHA-256 of its executable), allows it. Otherwise the
// user is asked through the askpass rule that authorization passwords follow too
// (Authorization.h): the program QUINTAVER_ASKPASS names, else SSH_ASKPASS, used when
// QUINTAVER_ASKPASS_REQUIRE (else SSH_ASKPASS_REQUIRE) is "force" or, unless it is "never",
// when there is no controlling terminal. It runs with SSH_ASKPASS_PROMPT=confirm and the
// question as its only argument, standard input and error /dev/null, for at most ten minutes;
// exit status 0 means yes (errSecAuthFailed for no, or when it is killed at that bound). It is
// run only when interaction is allowed (SecKeychainSetUserInteractionAllowed); with no way to
// ask (no program, or one that cannot be started) the answer is errSecInteractionNotAllowed.
//
// This guards against other applications that go through this library and against a changed
// executable; it cannot stop a process of the same user that talks to the Secret Service
// directly.
//
// An item stored by another program, with no access of ours, has one ACL that trusts every
// application for everything.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

CFTypeID SecAccessGetTypeID(void);

// A new access with the ACLs that items added through this library get: one trusting the
// applications of trustedList (NULL: the calling application alone) for decryption, and one
// trusting every application for everything else; descriptor is the description of both.
OSStatus SecAccessCreate(CFStringRef descriptor, CFArrayRef trustedList, SecAccessRef* accessRef);

// The access's ACLs, a new array of the access's own ACL objects: changing one changes the
// access, and each stays valid while the access lives.
OSStatus SecAccessCopyACLList(SecAccessRef accessRef, CFArrayRef* aclList);

CF_EXTERN_C_END
