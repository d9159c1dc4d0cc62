// Authorization references: the CoreFoundation type, creating, freeing and asking for rights.
// A right not held is asked of polkit for this process; when polkit wants the user to
// authenticate and no agent of the session serves the process, an agent of ours is started
// for the time of the request.
#include "AuthorizationAgent.h"
#include "AuthorizationAuthority.h"
#include "AuthorizationPolkit.h"
#include "AuthorizationRefInternal.h"

#include <Linux/Bus.h>

#include <unistd.h>

namespace authorization {
namespace {

constexpr AuthorizationFlags kKnownFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
    kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights |
    kAuthorizationFlagPreAuthorize;
constexpr auto kLifetime = std::chrono::seconds(kAuthorizationCredentialLifetime);

const CFRuntimeClass referenceClass = {"Authorization", _CFRuntimeDestroy<__AuthorizationRef>,
                                       nullptr, nullptr, nullptr};

// Asks polkit for one right for this process. The connection and our agent, once made, serve
// the rest of the request.
class Asker {
  public:
    OSStatus obtain(const std::string& right, bool interaction) {
        if (::geteuid() == 0) return errAuthorizationSuccess; // root is not asked
        if (!bus_) {
            if (linuxsys::openSystemBus(bus_) < 0 || !currentProcess(self_))
                return errAuthorizationInternal;
        }
        Decision decision = ask(right, interaction);
        if (decision == Decision::challenge && interaction) {
            // Nobody of the session answered: our own agent, for this process.
            if (!agent_) agent_ = OwnAgent::start(self_);
            if (!agent_) return errAuthorizationInteractionNotAllowed;
            decision = ask(right, interaction);
            if (decision == Decision::challenge) decision = Decision::denied;
        }
        return statusOf(decision);
    }

  private:
    // A right other than the administrator's goes to the authority daemon, which can give
    // polkit its name; without a daemon this process asks polkit itself, and only the action's
    // defaults decide.
    Decision ask(const std::string& right, bool interaction) {
        if (right != kAuthorizationRightExecute)
            if (auto decision = checkWithAuthority(right, interaction)) return *decision;
        return checkRight(bus_.get(), self_, right, interaction);
    }

    linuxsys::BusConnection bus_;
    Subject self_;
    std::unique_ptr<OwnAgent> agent_;
};

} // namespace

__AuthorizationRef* objectOf(AuthorizationRef authorization) {
    if (!authorization || CFGetTypeID(authorization) != AuthorizationGetTypeID()) return nullptr;
    return const_cast<__AuthorizationRef*>(authorization);
}

__AuthorizationRef* newReference() {
    return _CFRuntimeNew<__AuthorizationRef>(AuthorizationGetTypeID());
}

bool holds(__AuthorizationRef* reference, const std::string& right) {
    std::lock_guard guard(reference->mutex);
    auto found = reference->granted.find(right);
    return found != reference->granted.end() &&
           __AuthorizationRef::Clock::now() - found->second < kLifetime;
}

void grant(__AuthorizationRef* reference, const std::vector<std::string>& rights) {
    std::lock_guard guard(reference->mutex);
    auto now = __AuthorizationRef::Clock::now();
    for (const std::string& right : rights)
        reference->granted[right] = now;
}

std::vector<std::string> heldRights(__AuthorizationRef* reference) {
    std::lock_guard guard(reference->mutex);
    std::vector<std::string> rights;
    auto now = __AuthorizationRef::Clock::now();
    for (auto& [right, when] : reference->granted)
        if (now - when < kLifetime) rights.push_back(right);
    return rights;
}

} // namespace authorization

using namespace authorization;

CFTypeID AuthorizationGetTypeID(void) {
    static const CFTypeID id = _CFRuntimeRegisterClass(&referenceClass);
    return id;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorizedRights) *authorizedRights = nullptr;
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (flags & ~kKnownFlags) return errAuthorizationInvalidFlags;
    if (!rights || rights->count == 0) return errAuthorizationSuccess;
    if (!rights->items) return errAuthorizationInvalidSet;
    for (uint32_t i = 0; i < rights->count; ++i) {
        if (!rights->items[i].name) return errAuthorizationInvalidSet;
        if (!isRightName(rights->items[i].name)) return errAuthorizationInvalidTag;
    }

    bool extend = flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize);
    bool interaction = flags & kAuthorizationFlagInteractionAllowed;
    bool partial = flags & kAuthorizationFlagPartialRights;
    Asker asker;
    std::vector<std::string> obtained;
    for (uint32_t i = 0; i < rights->count; ++i) {
        std::string right = rights->items[i].name;
        if (holds(reference, right)) continue;
        OSStatus status = extend ? asker.obtain(right, interaction) : errAuthorizationDenied;
        if (status == errAuthorizationSuccess) {
            obtained.push_back(right);
        } else if (!partial || status == errAuthorizationCanceled) {
            return status; // all or nothing: none of this request's rights is kept
        }
    }
    grant(reference, obtained);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                             const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                             AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInvalidPointer;
    if (flags & ~kKnownFlags) return errAuthorizationInvalidFlags;
    __AuthorizationRef* reference = newReference();
    if (!reference) return errAuthorizationInternal;
    if (rights && rights->count > 0 &&
        (flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize))) {
        OSStatus status = AuthorizationCopyRights(reference, rights, environment, flags, nullptr);
        if (status != errAuthorizationSuccess) {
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
        std::vector<AuthorizationExternalForm> made;
        {
            std::lock_guard guard(reference->mutex);
            reference->granted.clear();
            reference->form.reset();
            made.swap(reference->madeForms);
        }
        // Forms made from this reference would otherwise let another process of the user
        // redeem the rights until they expire. A reference already redeemed from one keeps
        // what it holds in its own process; a tool it starts is polkit's decision again.
        if (!made.empty()) status = dropFormsWithAuthority(made);
    }
    CFRelease(reference);
    return status;
}
