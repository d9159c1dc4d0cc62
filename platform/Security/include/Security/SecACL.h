// SPDX-License-Identifier: Apache-2.0
// SecACL: one entry of an access's control list: the operations it covers (authorization
// tags), the applications it trusts for them, the description shown when the user is asked
// and the prompt selector.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

// Operations (CSSM_ACL_AUTHORIZATION_TAG, a signed 32-bit number). Reading an item's password
// is CSSM_ACL_AUTHORIZATION_DECRYPT; CSSM_ACL_AUTHORIZATION_ANY covers every operation.
typedef int32_t CSSM_ACL_AUTHORIZATION_TAG;
enum {
    CSSM_ACL_AUTHORIZATION_ANY = 1,
    CSSM_ACL_AUTHORIZATION_DECRYPT = 24,
    CSSM_ACL_AUTHORIZATION_DELETE = 25,
    CSSM_ACL_AUTHORIZATION_ENCRYPT = 35,
    CSSM_ACL_AUTHORIZATION_EXPORT_CLEAR = 37,
    CSSM_ACL_AUTHORIZATION_CHANGE_ACL = 0x10000,
    CSSM_ACL_AUTHORIZATION_CHANGE_OWNER = 0x10001,
};

// When the user is asked (both 16 bits, kept as given).
typedef struct cssm_acl_keychain_prompt_selector {
    uint16_t version;
    uint16_t flags;
} CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR;
enum {
    CSSM_ACL_KEYCHAIN_PROMPT_CURRENT_VERSION = 0x0101,
    CSSM_ACL_KEYCHAIN_PROMPT_REQUIRE_PASSPHRASE = 0x0001,
};

CFTypeID SecACLGetTypeID(void);

// The trusted applications (a new array, or NULL when the ACL trusts every application), the
// description (a new string, or NULL when it has none) and the prompt selector.
OSStatus SecACLCopySimpleContents(SecACLRef acl, CFArrayRef* applicationList,
                                  CFStringRef* description,
                                  CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR* promptSelector);

// Replaces them: applicationList NULL trusts every application; every element must be a
// SecTrustedApplication (errSecParam otherwise, with nothing changed). description may not be
// NULL. The item changes when the access is set on it again.
OSStatus SecACLSetSimpleContents(SecACLRef acl, CFArrayRef applicationList, CFStringRef description,
                                 const CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR* promptSelector);

// The ACL's tags into tags; *tagCount holds the room on entry and the count on return.
// errSecBufferTooSmall, with nothing written, when the room is short.
OSStatus SecACLGetAuthorizations(SecACLRef acl, CSSM_ACL_AUTHORIZATION_TAG* tags,
                                 uint32_t* tagCount);
OSStatus SecACLSetAuthorizations(SecACLRef acl, const CSSM_ACL_AUTHORIZATION_TAG* tags,
                                 uint32_t tagCount);

CF_EXTERN_C_END
