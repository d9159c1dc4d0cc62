// The authorization reference object: the rights it holds and when each was granted, and the
// external forms the authority daemon keeps for it, if any. Shared by the files that make,
// extend, export and use references.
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
    std::mutex mutex;
    std::map<std::string, Clock::time_point> granted; // right -> when granted
    std::optional<AuthorizationExternalForm> form;    // made by or redeemed from the daemon
    // Every form the daemon made from this reference (the latest kMaxForms), so that destroying
    // its rights can drop them there too.
    std::vector<AuthorizationExternalForm> madeForms;
};

namespace authorization {

// The object behind a reference, or nullptr for NULL or an object of another type.
__AuthorizationRef* objectOf(AuthorizationRef authorization);

// A new reference (count 1); nullptr when memory or handles ran out.
__AuthorizationRef* newReference();

// Whether the reference holds right now (granted less than the credential lifetime ago).
bool holds(__AuthorizationRef* reference, const std::string& right);

// Records rights as granted now.
void grant(__AuthorizationRef* reference, const std::vector<std::string>& rights);

// The rights the reference holds now.
std::vector<std::string> heldRights(__AuthorizationRef* reference);

} // namespace authorization
