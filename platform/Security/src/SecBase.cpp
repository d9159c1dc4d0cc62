// SPDX-License-Identifier: Apache-2.0
// SecBase: the words for Security's status codes (SecCopyErrorMessageString); the library's
// other parts live in the files beside this one.
#include <Security/Authorization.h>
#include <Security/SecBase.h>

namespace {

// One row of the message table: a status code and the sentence shown for it.
struct StatusWords {
    // The code looked up; each code appears once in the table.
    OSStatus status;
    // A UTF-8 sentence, turned into a CFString only when it is asked for.
    const char* words;
};

// Worded for the user of an application: what happened, not how this library works.
constexpr StatusWords statusWords[] = {
    {errSecSuccess, "No error."},
    {errSecUnimplemented, "The function is not implemented."},
    {errSecParam, "One or more parameters passed to the function were not valid."},
    {errSecAllocate, "Memory could not be allocated."},
    {errSecUserCanceled, "The user canceled the operation, or refused the confirmation."},
    {errSecInteractionNotAllowed,
     "The keychain needed to ask the user, and asking is not allowed now."},
    {errSecAuthFailed, "The keychain refused access: the password or the confirmation failed, "
                       "or the item does not trust this application."},
    {errSecNoSuchKeychain, "The keychain does not exist, or no keychain service is running."},
    {errSecDuplicateItem, "The item already exists in the keychain."},
    {errSecItemNotFound, "The item could not be found in the keychain."},
    {errSecBufferTooSmall, "The buffer is too small for the data."},
    {errSecDataTooLarge, "The data is too large."},
    {errSecNoSuchAttr, "The attribute does not exist."},
    {errSecInvalidItemRef, "The item reference is not valid."},
    {errSecInvalidSearchRef, "The search reference is not valid."},
    {errSecNoSuchClass, "The item class does not exist."},
    {errSecNoDefaultKeychain, "There is no default keychain."},
    {errSecReadOnlyAttr, "The attribute is read-only."},
    {errSecNoAccessForItem, "The item has no access control."},
    {errSecInvalidOwnerEdit, "The item's access control may not be changed by this application."},
    {errSecInternalComponent, "The keychain service reported an error."},
    {errAuthorizationInvalidSet, "The set of rights is not valid."},
    {errAuthorizationInvalidRef, "The authorization reference is not valid."},
    {errAuthorizationInvalidTag, "The name of a right is not valid."},
    {errAuthorizationInvalidPointer, "A required argument is missing."},
    {errAuthorizationDenied, "The authorization was denied."},
    {errAuthorizationCanceled, "The user canceled the authorization."},
    {errAuthorizationInteractionNotAllowed,
     "The authorization needed to ask the user, and asking was not allowed."},
    {errAuthorizationInternal, "The authority could not be reached."},
    {errAuthorizationExternalizeNotAllowed, "The authorization may not be handed on."},
    {errAuthorizationInternalizeNotAllowed,
     "The handed-on authorization is unknown or not this user's."},
    {errAuthorizationInvalidFlags, "The authorization flags are not valid."},
    {errAuthorizationToolExecuteFailure, "The privileged tool could not be started."},
    {errAuthorizationToolEnvironmentError, "The privileged tool's path is not valid."},
};

} // namespace

// Any non-null reserved argument gives null. Otherwise the table is searched from the start for
// the status, and its sentence comes back as a new CFString the caller owns. A status missing from
// the table gives null, never a generic message.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved) {
    if (reserved) return nullptr;
    // The search is linear, which is enough for a table of a few dozen rows.
    for (const StatusWords& entry : statusWords)
        if (entry.status == status)
            return CFStringCreateWithCString(kCFAllocatorDefault, entry.words,
                                             kCFStringEncodingUTF8);
    // Reached for codes the table does not word.
    return nullptr;
}
