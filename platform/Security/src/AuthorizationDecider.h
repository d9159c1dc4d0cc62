// SPDX-License-Identifier: Apache-2.0
// The one place a right is decided for this process. When the authority daemon runs, it
// decides: it asks polkit about this process (the right's name in the details, with
// interaction when the caller allows it, so that the session's agent or ours asks the user)
// and remembers what it granted to the reference, so the reference's forms and tool starts
// are not decided again. When no daemon listens, this process asks polkit itself (without the
// name: only the action's defaults decide; root is granted without asking).
//
// When polkit wants the user to authenticate and no agent of the session serves this process,
// our own agent is started for it, for the life of the decider, and the right is asked again.
#pragma once
#include "AuthorizationAgent.h"
#include "AuthorizationPolkit.h"

#include <Linux/Bus.h>
#include <Security/Authorization.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace authorization {

class Decider {
  public:
    // Decides for the reference this process numbered so.
    explicit Decider(uint64_t reference) : reference_(reference) {}
    // errAuthorizationSuccess when granted; else the status of polkit's answer (denied,
    // canceled, interaction not allowed) or errAuthorizationInternal.
    OSStatus obtain(const std::string& right, bool interaction);
    // How long the last right obtained is held: the authority daemon's word where it decided
    // (its record is the only one), else the credential lifetime.
    std::chrono::milliseconds grantedFor() const { return grantedFor_; }

  private:
    OSStatus ask(const std::string& right, bool interaction);
    OSStatus askPolkit(const std::string& right, bool interaction);
    bool knowSelf();

    uint64_t reference_;
    linuxsys::BusConnection bus_;
    Subject self_;
    bool haveSelf_ = false;
    std::unique_ptr<OwnAgent> agent_;
    std::chrono::milliseconds grantedFor_{std::chrono::seconds(kAuthorizationCredentialLifetime)};
};

} // namespace authorization
