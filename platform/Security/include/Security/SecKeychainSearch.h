// SPDX-License-Identifier: Apache-2.0
// SecKeychainSearch: searches of keychain items by class and attribute values.
#pragma once
#include <Security/SecKeychainItem.h>

CF_EXTERN_C_BEGIN

CFTypeID SecKeychainSearchGetTypeID(void);

// A search of the items of itemClass ('genp' or 'inet') in the keychain or array (NULL: every
// collection) whose attributes equal every attribute of attrList (NULL, or a count of 0: every
// item of the class). The items are gathered when the search is made; each step hands out one.
// errSecNoSuchClass for another class, errSecNoSuchAttr for a tag the class has not.
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef);

// The next item (a new reference); errSecItemNotFound once none is left. An item deleted
// since the search was made is passed over; the Secret Service gone gives errSecNoSuchKeychain.
OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef);

CF_EXTERN_C_END
