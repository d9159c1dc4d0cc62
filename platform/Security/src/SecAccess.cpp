// SPDX-License-Identifier: Apache-2.0
// SecAccess: access objects and their ACL lists.
#include "KeychainAccess.h"

#include <Security/SecAccess.h>

// A descriptor is required. Each trustedList entry is checked before anything is made, so one
// entry that is not a trusted application leaves *accessRef untouched.
OSStatus SecAccessCreate(CFStringRef descriptor, CFArrayRef trustedList, SecAccessRef* accessRef) {
    if (!accessRef || !descriptor) return errSecParam;
    if (trustedList)
        for (CFIndex i = 0, n = CFArrayGetCount(trustedList); i < n; ++i)
            if (!keychain::isTrustedApplication(CFArrayGetValueAtIndex(trustedList, i)))
                return errSecParam;
    SecAccessRef access = keychain::defaultAccess(descriptor, trustedList);
    if (!access) return errSecAllocate;
    *accessRef = access;
    return errSecSuccess;
}

OSStatus SecAccessCopyACLList(SecAccessRef accessRef, CFArrayRef* aclList) {
    if (!keychain::isAccess(accessRef) || !aclList) return errSecParam;
    // The caller owns the new array; the access keeps its own list.
    CFArrayRef copy = CFArrayCreateCopy(kCFAllocatorDefault, accessRef->acls.get());
    if (!copy) return errSecAllocate;
    *aclList = copy;
    return errSecSuccess;
}
