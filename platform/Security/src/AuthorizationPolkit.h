// Rights as polkit actions: the action and details a right is checked as, and the one call
// that asks polkitd (CheckAuthorization on the system bus) about a process. The library asks
// about its own process; the authority daemon about its clients.
#pragma once
#include <Linux/Bus.h>
#include <Security/SecBase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace authorization {

// The actions of the policy file installed with the project.
inline constexpr const char* kAdminAction = "com.quenlark.quintaver.authorization.admin";
inline constexpr const char* kRightAction = "com.quenlark.quintaver.authorization.right";
// The detail that carries the right's name, for an administrator's rules (action.lookup).
inline constexpr const char* kRightDetail = "right";

// A process as polkit names it: pid, the start time that tells a reused pid apart (clock
// ticks after boot, /proc/<pid>/stat field 22), and its user.
struct Subject {
    pid_t pid = 0;
    uint64_t startTime = 0;
    uid_t uid = 0;
};

// This process; nothing (errno set) when /proc cannot tell its start time.
bool currentProcess(Subject& out);

enum class Decision {
    granted,   // authorized
    challenge, // the user must authenticate first (and no agent did it)
    denied,    // not authorized, by the defaults or a rule
    dismissed, // the user dismissed the authentication dialog
    failed,    // polkitd or the bus could not be asked
};

// The authorization status of polkit's decision.
OSStatus statusOf(Decision decision);

// The polkit action a right is checked as.
const char* actionFor(const std::string& right);

// Asks polkitd whether subject may have right; the right's name goes in the details only when
// this process is root (polkitd refuses details from anyone else). With interaction, the subject's
// authentication agent may ask the user first, which may take as long as the user takes.
Decision checkRight(sd_bus* bus, const Subject& subject, const std::string& right,
                    bool allowInteraction);

// A check in flight: done runs from the bus's processing with the decision, once, unless the
// check is dropped first (dropping it cancels the call).
struct PendingCheck {
    linuxsys::BusSlot slot;
    std::unique_ptr<std::function<void(Decision)>> done;
    explicit operator bool() const { return static_cast<bool>(slot); }
};

// checkRight without waiting, for a daemon's loop; empty when the call could not be sent.
PendingCheck checkRightAsync(sd_bus* bus, const Subject& subject, const std::string& right,
                             bool allowInteraction, std::function<void(Decision)> done);

// Longest right name (bytes).
inline constexpr size_t kMaxRightLength = 4096;

// Whether text is a right name polkit can carry: non-empty, at most kMaxRightLength bytes of
// valid UTF-8, no control characters.
bool isRightName(const char* text);

} // namespace authorization
