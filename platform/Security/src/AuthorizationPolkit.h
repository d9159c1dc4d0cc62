// SPDX-License-Identifier: Apache-2.0
// Rights as polkit actions: the action and details a right is checked as, asked of polkitd
// through <Linux/Polkit.h>. The library asks
// about its own process; the authority daemon about its clients.
#pragma once
#include <Linux/Polkit.h>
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
// The detail that carries the right's name, for an administrator's rules (action.lookup) and
// the dialog's message ($(right)).
inline constexpr const char* kRightDetail = "right";
// The details that name the asking program for the dialog's message, as AskingApplication.h
// names it: a short name for the line ($(application)), and the whole of it, the executable's
// path first ($(program)).
inline constexpr const char* kApplicationDetail = "application";
inline constexpr const char* kProgramDetail = "program";
// The message an agent shows when the authority daemon asks (polkitd's own "polkit.message"
// detail, taken from root alone; it fills in $(name) from the other details). The policy's
// messages, shown when a process asks for itself and may give no details, name neither.
inline constexpr const char* kMessageDetail = "polkit.message";
inline constexpr const char* kAdminMessage =
    "Authentication is required for $(application) to act as an administrator ($(right)).\n"
    "Program: $(program)";
inline constexpr const char* kRightMessage =
    "Authentication is required for $(application) to obtain the right $(right).\n"
    "Program: $(program)";

// A process as polkit names it, and polkit's answer about it (<Linux/Polkit.h>).
using Subject = linuxsys::PolkitSubject;
using Decision = linuxsys::PolkitResult;
using PendingCheck = linuxsys::PolkitPendingCheck;

// This process; nothing (errno set) when /proc cannot tell its start time.
bool currentProcess(Subject& out);

// The authorization status of polkit's decision.
OSStatus statusOf(Decision decision);

// The polkit action a right is checked as.
const char* actionFor(const std::string& right);

// Asks polkitd whether subject may have right; the right's name and the subject's executable go
// in the details only when this process is root (polkitd refuses details from anyone else). With
// interaction, the subject's authentication agent may ask the user first, which may take as long as
// the user takes.
Decision checkRight(sd_bus* bus, const Subject& subject, const std::string& right,
                    bool allowInteraction);

// checkRight without waiting, for a daemon's loop; empty when the call could not be sent.
PendingCheck checkRightAsync(sd_bus* bus, const Subject& subject, const std::string& right,
                             bool allowInteraction, std::function<void(Decision)> done);

// Longest right name (bytes).
inline constexpr size_t kMaxRightLength = 4096;

// Whether text is a right name polkit can carry: non-empty, at most kMaxRightLength bytes of
// valid UTF-8, no control characters.
bool isRightName(const char* text);

} // namespace authorization
