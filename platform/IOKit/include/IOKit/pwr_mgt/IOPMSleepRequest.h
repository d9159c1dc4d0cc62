// SPDX-License-Identifier: Apache-2.0
// A sleep request with its outcome in full, for tools that say who refused (IOPMSleepSystem
// gives only the status). C++ only; not Mac API.
//
// The request asks every registered process (IORegisterForSystemPower) on the system bus with
// a kIOMessageCanSystemSleep of its own, waits at most `bound` for all answers (a process that
// does not answer in time, or goes away, does not object), and then either asks logind to
// suspend, or, when one refused, sends kIOMessageSystemWillNotSleep to every registered
// process. Registrations of the calling process are not asked: its own run loop cannot answer
// while it waits here.
#pragma once
#include <IOKit/IOReturn.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace iokit {

// How long a sleep request waits for the registered processes' answers.
inline constexpr std::chrono::milliseconds kCanSleepAnswerBound{30000};
// The longest any sleep request waits for its answers (iopmsleep's --timeout at most): a
// can-sleep query older than this has nobody waiting for it any more.
inline constexpr std::chrono::milliseconds kLongestCanSleepWait{600000};

struct SleepRefusal {
    pid_t pid = 0; // 0 when the bus no longer knows the process
    std::string busName;
};

struct SleepRequestOutcome {
    // kIOReturnSuccess: logind was asked to suspend; kIOReturnNotPermitted: refused;
    // kIOReturnNotReady: no system bus; kIOReturnError: logind refused or is missing.
    IOReturn status = kIOReturnError;
    uint32_t request = 0; // the queries' message argument
    int asked = 0;
    int unanswered = 0;
    std::vector<SleepRefusal> refusedBy;
    std::string error; // the bus error, when status says one
};

SleepRequestOutcome requestSystemSleep(std::chrono::milliseconds bound = kCanSleepAnswerBound);

} // namespace iokit
