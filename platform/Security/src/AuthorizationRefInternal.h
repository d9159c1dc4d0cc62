// SPDX-License-Identifier: Apache-2.0
// The authorization reference object: the rights it holds and when each was granted, and the
// external forms the authority daemon keeps for it, if any. Shared by the files that make,
// extend, export and use references; rights are obtained through copyRights, which asks the
// one decider (AuthorizationDecider.h).
#pragma once
#include <CoreFoundation/CFRuntime.h>
#include <Security/Authorization.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct __AuthorizationRef {
    using Clock = std::chrono::steady_clock;
    CFRuntimeBase base;
    // This process's number for the reference, by which the authority daemon records what it
    // granted to it; never reused within the process.
    uint64_t serial = 0;
    std::mutex mutex;
    std::map<std::string, Clock::time_point> granted;      // right -> when the grant ends
    std::optional<AuthorizationExternalForm> redeemedFrom; // the form it was made from, if any
    // Every form the daemon made from this reference (the latest kMaxForms), so that destroying
    // its rights can drop them there too.
    std::vector<AuthorizationExternalForm> madeForms;
};

namespace authorization {

// The object behind a reference, or nullptr for NULL or an object of another type.
__AuthorizationRef* objectOf(AuthorizationRef authorization);

// A new reference (count 1); nullptr when memory or handles ran out.
__AuthorizationRef* newReference();

// Whether the reference holds right now (its grant has not ended).
bool holds(__AuthorizationRef* reference, const std::string& right);

// Records rights as granted from now for lasting: the authority daemon's word, where it
// decided (its record is the one that counts), else the credential lifetime.
void grant(
    __AuthorizationRef* reference, const std::vector<std::string>& rights,
    std::chrono::milliseconds lasting = std::chrono::seconds(kAuthorizationCredentialLifetime));

// Forgets that the reference holds right (the daemon said it does not).
void forget(__AuthorizationRef* reference, const std::string& right);

// The rights the reference holds now.
std::vector<std::string> heldRights(__AuthorizationRef* reference);

// AuthorizationCopyRights on the object: the rights not held are obtained from the decider
// as flags allow, all or (with kAuthorizationFlagPartialRights) some of them.
OSStatus copyRights(__AuthorizationRef* reference, const AuthorizationRights* rights,
                    AuthorizationFlags flags);

} // namespace authorization
