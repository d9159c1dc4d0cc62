// SPDX-License-Identifier: Apache-2.0
// Askpass: the one convention by which the library asks the user through a program of the
// user's choosing, for an authorization password (our agent) and for a keychain confirmation.
//
// The program is the one QUINTAVER_ASKPASS names, else the one SSH_ASKPASS names (a name
// without '/' is looked up in PATH). QUINTAVER_ASKPASS_REQUIRE, else SSH_ASKPASS_REQUIRE, says
// when it is used: "force", even on a terminal; "never", never; otherwise (unset or any other
// value) when the process has no controlling terminal. It runs with the prompt as its only
// argument, standard input and standard error /dev/null, nothing else of ours open, for at
// most ten minutes (then it is killed and the answer is no):
// - a password: it prints the password on standard output (the first line is taken, at most
//   4095 bytes); an exit status other than 0 cancels. SSH_ASKPASS_PROMPT is not set for it;
// - a yes/no confirmation: it runs with SSH_ASKPASS_PROMPT=confirm; exit status 0 is yes.
#pragma once
#include <Linux/ChildProcess.h>

#include <cstddef>
#include <string>

namespace askpass {

inline constexpr const char* kProgramVariable = "QUINTAVER_ASKPASS";
inline constexpr const char* kFallbackProgramVariable = "SSH_ASKPASS";
inline constexpr const char* kRequireVariable = "QUINTAVER_ASKPASS_REQUIRE";
inline constexpr const char* kFallbackRequireVariable = "SSH_ASKPASS_REQUIRE";
inline constexpr int kRunTimeoutMs = 10 * 60 * 1000;
inline constexpr size_t kMaxPassword = 4096; // with its terminating NUL

// The four variables' values (null: unset).
struct Environment {
    const char* program = nullptr;
    const char* fallbackProgram = nullptr;
    const char* require = nullptr;
    const char* fallbackRequire = nullptr;
    static Environment current();
};

// The askpass program to use, by the rule above; empty when none is to be used.
std::string chosenProgram(const Environment& environment, bool hasTerminal);

// Whether this process has a controlling terminal it can open.
bool hasControllingTerminal();

// Runs program for a password: true with the first line of its output, NUL-terminated, in out
// (size bytes); false when it could not run, said no, printed nothing usable or took too long.
// out may hold a password in every case: the caller wipes all size bytes.
bool askPassword(const std::string& program, const char* prompt, char* out, size_t size);

// The same run for a caller that watches the child itself (our agent, which ends it as soon as
// the authentication is cancelled): the command (its standard output for the caller to give),
// and what the output read (length bytes in out, overflowed when there was more than fitted)
// and the exit status come to, by askPassword's rule; out ends at the password's NUL.
linuxsys::ChildCommand passwordCommand(const std::string& program, const char* prompt);
bool passwordFromOutput(char* out, size_t length, bool overflowed, int status);

enum class Answer { yes, no, notAsked };

// Runs program for a yes/no confirmation: notAsked when it could not be started (no such
// program); no also when it was killed at the time bound.
Answer confirm(const std::string& program, const char* prompt);

} // namespace askpass
