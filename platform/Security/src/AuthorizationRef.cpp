// SPDX-License-Identifier: Apache-2.0
// Authorization references: the CoreFoundation type, creating, freeing and asking for rights.
// A right the reference does not hold is obtained from the one decider (AuthorizationDecider.h).
#include "AuthorityClient.h"
#include "AuthorizationDecider.h"
#include "AuthorizationPolkit.h"
#include "AuthorizationRefInternal.h"

#include <atomic>

namespace authorization {
namespace {

constexpr AuthorizationFlags kKnownFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
    kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights |
    kAuthorizationFlagPreAuthorize;
constexpr auto kLifetime = std::chrono::seconds(kAuthorizationCredentialLifetime);

const CFRuntimeClass referenceClass = {"Authorization", _CFRuntimeDestroy<__AuthorizationRef>,
                                       nullptr, nullptr, nullptr};

// Starts at 1 and is advanced atomically, so references made on different threads get distinct
// serials and none gets 0, the field's default.
std::atomic<uint64_t> nextSerial{1};

} // namespace

// The type id check turns a CF object of another type into nullptr; the const_cast is needed
// because AuthorizationRef points to a const object.
__AuthorizationRef* objectOf(AuthorizationRef authorization) {
    if (!authorization || CFGetTypeID(authorization) != AuthorizationGetTypeID()) return nullptr;
    return const_cast<__AuthorizationRef*>(authorization);
}

__AuthorizationRef* newReference() {
    __AuthorizationRef* reference = _CFRuntimeNew<__AuthorizationRef>(AuthorizationGetTypeID());
    // A serial is drawn only when the allocation succeeded.
    if (reference) reference->serial = nextSerial.fetch_add(1);
    return reference;
}

bool holds(__AuthorizationRef* reference, const std::string& right) {
    std::lock_guard guard(reference->mutex);
    auto found = reference->granted.find(right);
    // The comparison is strict, so a grant ending exactly now is not held; an ended grant keeps
    // its map entry but counts as absent.
    return found != reference->granted.end() && __AuthorizationRef::Clock::now() < found->second;
}

void grant(__AuthorizationRef* reference, const std::vector<std::string>& rights,
           std::chrono::milliseconds lasting) {
    std::lock_guard guard(reference->mutex);
    // One end time is computed for every right in the call, and it replaces any earlier end, even
    // a later one.
    auto ends = __AuthorizationRef::Clock::now() + lasting;
    for (const std::string& right : rights)
        reference->granted[right] = ends;
}

void forget(__AuthorizationRef* reference, const std::string& right) {
    std::lock_guard guard(reference->mutex);
    // Erasing a right that is not in the map does nothing.
    reference->granted.erase(right);
}

// Only grants that have not ended; the list comes out sorted by name, as the map keeps it.
std::vector<std::string> heldRights(__AuthorizationRef* reference) {
    std::lock_guard guard(reference->mutex);
    std::vector<std::string> rights;
    auto now = __AuthorizationRef::Clock::now();
    for (auto& [right, ends] : reference->granted)
        if (now < ends) rights.push_back(right);
    return rights;
}

OSStatus copyRights(__AuthorizationRef* reference, const AuthorizationRights* rights,
                    AuthorizationFlags flags) {
    if (flags & ~kKnownFlags) return errAuthorizationInvalidFlags;
    // Null or empty rights succeed with nothing asked; every name is checked before any right is
    // decided, so a bad third name refuses the call before the first is asked for.
    if (!rights || rights->count == 0) return errAuthorizationSuccess;
    if (!rights->items) return errAuthorizationInvalidSet;
    for (uint32_t i = 0; i < rights->count; ++i) {
        if (!rights->items[i].name) return errAuthorizationInvalidSet;
        if (!isRightName(rights->items[i].name)) return errAuthorizationInvalidTag;
    }

    // PreAuthorize counts the same as ExtendRights here.
    bool extend = flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize);
    bool interaction = flags & kAuthorizationFlagInteractionAllowed;
    bool partial = flags & kAuthorizationFlagPartialRights;
    Decider decider(reference->serial);
    std::vector<std::pair<std::string, std::chrono::milliseconds>> obtained;
    for (uint32_t i = 0; i < rights->count; ++i) {
        std::string right = rights->items[i].name;
        if (holds(reference, right)) continue;
        // Without extend, a right not held is denied: skipped under partial, otherwise the end of
        // the call.
        OSStatus status = extend ? decider.obtain(right, interaction) : errAuthorizationDenied;
        if (status == errAuthorizationSuccess) {
            obtained.emplace_back(right, decider.grantedFor());
        } else if (!partial || status == errAuthorizationCanceled) {
            return status; // all or nothing: none of this request's rights is kept
        }
    }
    // Grants are recorded only after the loop, so a failure leaves the reference as it was.
    // Example: A obtained, B denied without partial returns denied with A not kept; with partial A
    // is kept and the call succeeds; a cancel ends it either way.
    for (const auto& [right, lasting] : obtained)
        grant(reference, {right}, lasting);
    return errAuthorizationSuccess;
}

} // namespace authorization

using namespace authorization;

CFTypeID AuthorizationGetTypeID(void) {
    // The class is registered once, by the first caller, through the function-local static.
    static const CFTypeID id = _CFRuntimeRegisterClass(&referenceClass);
    return id;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    // Nothing is ever returned through authorizedRights; it is only cleared.
    if (authorizedRights) *authorizedRights = nullptr;
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    return copyRights(reference, rights, flags);
}

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment*,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInvalidPointer;
    if (flags & ~kKnownFlags) return errAuthorizationInvalidFlags;
    __AuthorizationRef* reference = newReference();
    if (!reference) return errAuthorizationInternal;
    // Without ExtendRights or PreAuthorize the given rights are ignored and the reference starts
    // empty.
    if (rights && rights->count > 0 &&
        (flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize))) {
        OSStatus status = copyRights(reference, rights, flags);
        if (status != errAuthorizationSuccess) {
            // The new reference is released on failure and *authorization is left untouched.
            CFRelease(reference);
            return status;
        }
    }
    *authorization = reference;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (flags & ~kKnownFlags) return errAuthorizationInvalidFlags;
    OSStatus status = errAuthorizationSuccess;
    if (flags & kAuthorizationFlagDestroyRights) {
        DestroyRights request{reference->serial, {}};
        bool heldAny;
        {
            std::lock_guard guard(reference->mutex);
            // Expired entries count too: any entry in the map means the daemon is told.
            heldAny = !reference->granted.empty();
            reference->granted.clear();
            reference->redeemedFrom.reset();
            // The state is taken and cleared under the lock, so the daemon is asked without
            // holding it.
            request.forms.swap(reference->madeForms);
        }
        // What the daemon granted to the reference, and the forms made from it, would
        // otherwise let a tool start or another process of the user redeem the rights until
        // they expire. A reference already redeemed from one of the forms keeps what it holds
        // in its own process; a tool it starts is polkit's decision again. With no daemon
        // listening the free succeeds: what it held went with it.
        if (heldAny || !request.forms.empty()) {
            auto bytes = encode(request);
            status = bytes ? statusOf(askAuthority<StatusAnswer>(*bytes, kQuickTimeoutMs),
                                      errAuthorizationSuccess)
                           : errAuthorizationInternal;
        }
    }
    // The reference is released whatever the daemon answered; the status is returned afterwards.
    CFRelease(reference);
    return status;
}
