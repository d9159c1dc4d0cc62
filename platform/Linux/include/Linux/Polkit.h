// SPDX-License-Identifier: Apache-2.0
// Polkit: the one CheckAuthorization call on polkitd (the system bus's
// org.freedesktop.PolicyKit1 authority), asked about a process, with an action id and the
// details an administrator's rules may look up. Authorization asks it about rights, the disk
// arbitration daemon about disk actions, each with actions of its own.
#pragma once
#include <Linux/Bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace linuxsys {

// A process as polkit names it: pid, the start time that tells a reused pid apart (clock
// ticks after boot, /proc/<pid>/stat field 22), and its user.
struct PolkitSubject {
    pid_t pid = 0;
    uint64_t startTime = 0;
    uid_t uid = 0;
};

enum class PolkitResult {
    granted,   // authorized
    challenge, // the user must authenticate first (and no agent did it)
    denied,    // not authorized, by the defaults or a rule
    dismissed, // the user dismissed the authentication dialog
    failed,    // polkitd or the bus could not be asked
};

// Key and value pairs for the action's rules (action.lookup); polkitd takes them only from a
// caller running as root, so a caller that is not sends none whatever it is given.
using PolkitDetails = std::vector<std::pair<std::string, std::string>>;

// Asks polkitd whether subject may do action. With interaction, the subject's authentication
// agent may ask the user first, which may take as long as the user takes (bounded as polkit
// bounds an authentication); without, the answer comes at once.
PolkitResult polkitCheck(sd_bus* bus, const PolkitSubject& subject, const char* action,
                         const PolkitDetails& details, bool allowInteraction);

// A check in flight: done runs from the bus's processing with the result, once, unless the
// check is dropped first (dropping it cancels the call). A failed check keeps the error it
// failed with (the D-Bus error's name and message, or the bus's), for the caller's record.
// A check that may ask the user carries a cancellation id: dropping it before its answer tells
// polkitd (CancelCheckAuthorization), which ends the authentication, so the agent's dialog (or
// askpass) goes at once rather than when the user answers it.
struct PolkitPendingCheck {
    struct Waiting {
        std::function<void(PolkitResult)> done;
        std::string error;
        bool answered = false;
        sd_bus* bus = nullptr; // held (sd_bus_ref) while a cancellation may be sent
        std::string cancellationId;
        ~Waiting();
    };
    BusSlot slot;
    std::unique_ptr<Waiting> waiting;
    explicit operator bool() const { return static_cast<bool>(slot); }
    std::string failure() const { return waiting ? waiting->error : std::string(); }
};

// polkitCheck without waiting, for a daemon's loop; empty when the call could not be sent.
PolkitPendingCheck polkitCheckAsync(sd_bus* bus, const PolkitSubject& subject, const char* action,
                                    const PolkitDetails& details, bool allowInteraction,
                                    std::function<void(PolkitResult)> done);

} // namespace linuxsys
