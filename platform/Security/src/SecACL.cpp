// SPDX-License-Identifier: Apache-2.0
// SecACL: an ACL's simple contents and authorization tags.
#include "KeychainObjects.h"

#include <Security/SecACL.h>

// All three out pointers are required, and all three are read under the ACL's lock, so they
// describe one state even while another thread sets the contents. The application list comes back
// as a new array the caller owns, and the description comes back retained. Either one is null when
// the ACL holds none.
OSStatus SecACLCopySimpleContents(SecACLRef acl, CFArrayRef* applicationList,
                                  CFStringRef* description,
                                  CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR* promptSelector) {
    if (!keychain::isACL(acl) || !applicationList || !description || !promptSelector)
        return errSecParam;
    std::lock_guard lock(acl->lock);
    CFArrayRef apps = acl->applications.get();
    *applicationList = apps ? CFArrayCreateCopy(kCFAllocatorDefault, apps) : nullptr;
    CFStringRef text = acl->description.get();
    *description = text ? static_cast<CFStringRef>(CFRetain(text)) : nullptr;
    *promptSelector = acl->selector;
    return errSecSuccess;
}

// Every argument is checked, and both copies are made, before the lock is taken. On any failure
// the ACL keeps its old contents. A null application list is allowed.
OSStatus SecACLSetSimpleContents(SecACLRef acl, CFArrayRef applicationList, CFStringRef description,
                                 const CSSM_ACL_KEYCHAIN_PROMPT_SELECTOR* promptSelector) {
    if (!keychain::isACL(acl) || !description || !promptSelector ||
        CFGetTypeID(description) != CFStringGetTypeID())
        return errSecParam;
    cf::CFRef<CFArrayRef> apps;
    if (applicationList) {
        if (CFGetTypeID(applicationList) != CFArrayGetTypeID()) return errSecParam;
        // One entry that isTrustedApplication rejects fails the whole call with errSecParam, and
        // nothing is changed.
        for (CFIndex i = 0, n = CFArrayGetCount(applicationList); i < n; ++i)
            if (!keychain::isTrustedApplication(CFArrayGetValueAtIndex(applicationList, i)))
                return errSecParam;
        apps =
            cf::CFRef<CFArrayRef>::adopt(CFArrayCreateCopy(kCFAllocatorDefault, applicationList));
        if (!apps) return errSecAllocate;
    }
    auto text = cf::CFRef<CFStringRef>::adopt(CFStringCreateCopy(kCFAllocatorDefault, description));
    if (!text) return errSecAllocate;
    // Only the swap of the three fields runs under the lock. A null application list leaves apps
    // empty, so the ACL's list is cleared.
    std::lock_guard lock(acl->lock);
    acl->applications = std::move(apps);
    acl->description = std::move(text);
    acl->selector = *promptSelector;
    return errSecSuccess;
}

// *tagCount is the buffer's capacity on entry and the number of tags on return. For example, an
// ACL with 3 tags and *tagCount 2 gives errSecBufferTooSmall and leaves *tagCount as it was.
OSStatus SecACLGetAuthorizations(SecACLRef acl, CSSM_ACL_AUTHORIZATION_TAG* tags,
                                 uint32_t* tagCount) {
    if (!keychain::isACL(acl) || !tagCount) return errSecParam;
    std::lock_guard lock(acl->lock);
    if (acl->tags.size() > *tagCount) return errSecBufferTooSmall;
    // tags may be null only when the ACL has no tags; then nothing is copied and *tagCount becomes
    // 0.
    if (!acl->tags.empty() && !tags) return errSecParam;
    std::copy(acl->tags.begin(), acl->tags.end(), tags);
    *tagCount = static_cast<uint32_t>(acl->tags.size());
    return errSecSuccess;
}

OSStatus SecACLSetAuthorizations(SecACLRef acl, const CSSM_ACL_AUTHORIZATION_TAG* tags,
                                 uint32_t tagCount) {
    if (!keychain::isACL(acl) || (tagCount > 0 && !tags)) return errSecParam;
    std::lock_guard lock(acl->lock);
    // The list is replaced, not appended to. A count of 0 clears it, whatever tags points to.
    acl->tags.assign(tags, tags + tagCount);
    return errSecSuccess;
}
