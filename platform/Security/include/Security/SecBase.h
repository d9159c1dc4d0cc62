// SPDX-License-Identifier: Apache-2.0
// SecBase: the types and status codes Security's parts share.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <cstdint>

typedef int32_t OSStatus;
typedef uint32_t FourCharCode;

// The keychain objects, each a CoreFoundation type of its own (CFRetain, CFRelease and native
// handles work on them).
typedef struct __SecKeychain* SecKeychainRef;
typedef struct __SecKeychainItem* SecKeychainItemRef;
typedef struct __SecKeychainSearch* SecKeychainSearchRef;
typedef struct __SecAccess* SecAccessRef;
typedef struct __SecACL* SecACLRef;
typedef struct __SecTrustedApplication* SecTrustedApplicationRef;

// One attribute of a keychain item: a tag (SecKeychainAttrType, a four-character code), the
// length of the value and the value's bytes.
typedef FourCharCode SecKeychainAttrType;
typedef struct SecKeychainAttribute {
    SecKeychainAttrType tag;
    UInt32 length;
    void* data;
} SecKeychainAttribute;
typedef struct SecKeychainAttributeList {
    UInt32 count;
    SecKeychainAttribute* attr;
} SecKeychainAttributeList;

enum {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecParam = -50,
    errSecAllocate = -108,
    // The user cancelled, or a confirmation answered no.
    errSecUserCanceled = -128,
    // A keychain was asked to prompt (unlock, confirm an application) while prompting is not
    // possible or not allowed.
    errSecInteractionNotAllowed = -25308,
    // An unlock was refused or failed, or the item's access refused the application.
    errSecAuthFailed = -25293,
    // No such keychain, or no Secret Service on the session bus at all.
    errSecNoSuchKeychain = -25294,
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecBufferTooSmall = -25301,
    errSecDataTooLarge = -25302,
    errSecNoSuchAttr = -25303,
    errSecInvalidItemRef = -25304,
    errSecInvalidSearchRef = -25305,
    errSecNoSuchClass = -25306,
    errSecNoDefaultKeychain = -25307,
    errSecReadOnlyAttr = -25309,
    errSecNoAccessForItem = -25243,
    errSecInvalidOwnerEdit = -25244,
    // Anything the Secret Service reported that has no better code.
    errSecInternalComponent = -2070,
};

// The words for a status of Security's, a keychain's (errSec...) or an authorization's
// (errAuthorization...): a new string the caller releases, or null for a status Security does
// not give. reserved must be null.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
