// SPDX-License-Identifier: Apache-2.0
// SecKeychainItem: keychain items, their attributes and contents, and their deletion.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

// Item classes (SecItemClass): only passwords live in the Secret Service.
typedef FourCharCode SecItemClass;
enum {
    kSecGenericPasswordItemClass = 0x67656e70 /* 'genp' */,
    kSecInternetPasswordItemClass = 0x696e6574 /* 'inet' */,
};

// Attribute tags (SecItemAttr). Where each one is kept is laid down in KeychainAttributes.h.
// Texts are bytes of UTF-8 without a terminator; the four-character codes and numbers
// ('crtr', 'type', 'ptcl', 'atyp', 'port', 'invi', 'nega', 'cusi') are a UInt32 in the
// machine's byte order; times ('cdat', 'mdat') are the 16 bytes "YYYYMMDDhhmmssZ\0" in UTC.
typedef FourCharCode SecItemAttr;
enum {
    kSecCreationDateItemAttr = 0x63646174 /* 'cdat' */,
    kSecModDateItemAttr = 0x6d646174 /* 'mdat' */,
    kSecDescriptionItemAttr = 0x64657363 /* 'desc' */,
    kSecCommentItemAttr = 0x69636d74 /* 'icmt' */,
    kSecCreatorItemAttr = 0x63727472 /* 'crtr' */,
    kSecTypeItemAttr = 0x74797065 /* 'type' */,
    kSecScriptCodeItemAttr = 0x73637270 /* 'scrp' */,
    kSecLabelItemAttr = 0x6c61626c /* 'labl' */,
    kSecInvisibleItemAttr = 0x696e7669 /* 'invi' */,
    kSecNegativeItemAttr = 0x6e656761 /* 'nega' */,
    kSecCustomIconItemAttr = 0x63757369 /* 'cusi' */,
    kSecAccountItemAttr = 0x61636374 /* 'acct' */,
    kSecServiceItemAttr = 0x73766365 /* 'svce' */,
    kSecGenericItemAttr = 0x67656e61 /* 'gena' */,
    kSecSecurityDomainItemAttr = 0x73646d6e /* 'sdmn' */,
    kSecServerItemAttr = 0x73727672 /* 'srvr' */,
    kSecAuthenticationTypeItemAttr = 0x61747970 /* 'atyp' */,
    kSecPortItemAttr = 0x706f7274 /* 'port' */,
    kSecPathItemAttr = 0x70617468 /* 'path' */,
    kSecProtocolItemAttr = 0x7074636c /* 'ptcl' */,
};

CFTypeID SecKeychainItemGetTypeID(void);

// The item's class and, when attrList is not NULL, the values of the tags it lists (each
// attribute's data and length filled in; a tag the item does not have gets length 0 and NULL
// data); when outData is not NULL, its password, read after the item's access allowed it. Give
// both back with SecKeychainItemFreeContent.
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length,
                                    void** outData);

// Gives back what a look-up or SecKeychainItemCopyContent returned: the password buffer is
// wiped before it is freed, and the attribute values of attrList are freed (the list itself
// stays the caller's). Either may be NULL.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

// Deletes the item from its keychain, once its access allows the calling application
// (SecAccess.h: errSecInteractionNotAllowed or errSecAuthFailed otherwise, and the item stays);
// the reference stays valid but names no item any more (later calls give errSecInvalidItemRef).
OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef);

// Replaces the item's password with length bytes of data (data NULL: the password stays), once
// the item's access allows the calling application to change it (SecAccess.h: the ACL of
// CSSM_ACL_AUTHORIZATION_ENCRYPT; errSecInteractionNotAllowed or errSecAuthFailed otherwise,
// with nothing changed). Its access and attributes stay as they are; changing attributes here
// is not implemented (a list with entries gives errSecUnimplemented, with nothing changed).
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data);

// The keychain holding the item.
OSStatus SecKeychainItemCopyKeychain(SecKeychainItemRef itemRef, SecKeychainRef* keychainRef);

// The item's access (see SecAccess.h): a copy the caller releases; changing it changes the
// item only through SecKeychainItemSetAccess, which the item's present access must allow the
// calling application (SecAccess.h: errSecInteractionNotAllowed or errSecAuthFailed otherwise,
// with nothing changed).
OSStatus SecKeychainItemCopyAccess(SecKeychainItemRef itemRef, SecAccessRef* access);
OSStatus SecKeychainItemSetAccess(SecKeychainItemRef itemRef, SecAccessRef access);

CF_EXTERN_C_END
