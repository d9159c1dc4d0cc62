// SPDX-License-Identifier: Apache-2.0
// Deciding a right: the authority daemon when it listens, else polkit asked by this process.
#include "AuthorizationDecider.h"
#include "AuthorityClient.h"

#include <unistd.h>

namespace authorization {

static_assert(kMaxField >= kMaxRightLength, "every right name fits the daemon's field");

bool Decider::knowSelf() {
    if (!haveSelf_) haveSelf_ = currentProcess(self_);
    return haveSelf_;
}

OSStatus Decider::askPolkit(const std::string& right, bool interaction) {
    grantedFor_ = std::chrono::seconds(kAuthorizationCredentialLifetime);
    if (::geteuid() == 0) return errAuthorizationSuccess; // root is not asked
    if (!bus_ && linuxsys::openSystemBus(bus_) < 0) return errAuthorizationInternal;
    if (!knowSelf()) return errAuthorizationInternal;
    return statusOf(checkRight(bus_.get(), self_, right, interaction));
}

OSStatus Decider::ask(const std::string& right, bool interaction) {
    auto request = encode(CheckRight{reference_, interaction, right});
    if (!request) return errAuthorizationInvalidTag; // a name over the bound
    auto outcome =
        askAuthority<GrantAnswer>(*request, interaction ? kInteractiveTimeoutMs : kQuickTimeoutMs);
    if (std::holds_alternative<NoDaemon>(outcome)) return askPolkit(right, interaction);
    if (auto* granted = std::get_if<GrantAnswer>(&outcome)) {
        grantedFor_ = std::chrono::milliseconds(granted->leftMs);
        return granted->status;
    }
    if (auto* status = std::get_if<StatusAnswer>(&outcome)) return status->status;
    return errAuthorizationInternal;
}

OSStatus Decider::obtain(const std::string& right, bool interaction) {
    OSStatus status = ask(right, interaction);
    if (status == errAuthorizationInteractionNotAllowed && interaction) {
        // Nobody of the session answered: our own agent, for this process.
        if (!agent_ && knowSelf()) agent_ = OwnAgent::start(self_);
        if (!agent_) return errAuthorizationInteractionNotAllowed;
        status = ask(right, interaction);
        if (status == errAuthorizationInteractionNotAllowed) status = errAuthorizationDenied;
    }
    return status;
}

} // namespace authorization
