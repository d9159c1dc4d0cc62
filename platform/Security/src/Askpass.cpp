// SPDX-License-Identifier: Apache-2.0
// Askpass: choosing the askpass program and running it for a password or a confirmation
// (see the header), through the Linux layer's child processes.
#include "Askpass.h"

#include <Linux/ChildProcess.h>
#include <Linux/UniqueFd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <vector>

// The process's own environment, copied entry by entry into the child's, so that only the prompt
// variable can differ.
extern char** environ;

namespace askpass {
namespace {

constexpr const char* kPromptVariable = "SSH_ASKPASS_PROMPT";

// An empty value counts as unset: QUINTAVER_ASKPASS set to "" falls through to SSH_ASKPASS.
const char* firstSet(const char* preferred, const char* fallback) {
    if (preferred && *preferred) return preferred;
    if (fallback && *fallback) return fallback;
    return nullptr;
}

// The program with the prompt, in the caller's environment with SSH_ASKPASS_PROMPT set to
// promptKind (null: removed).
linuxsys::ChildCommand commandFor(const std::string& program, const char* prompt,
                                  const char* promptKind) {
    linuxsys::ChildCommand invocation;
    // The prompt is the only argument after the program; a null prompt is passed as an empty
    // argument rather than left out.
    invocation.arguments = {program, prompt ? prompt : ""};
    invocation.searchPath = true;
    std::vector<std::string> env;
    size_t nameLength = std::strlen(kPromptVariable);
    // An entry is dropped only when its name is exactly SSH_ASKPASS_PROMPT, with '=' right after
    // the prefix, so SSH_ASKPASS_PROMPTX=1 is kept. Any inherited value is removed, so a password
    // run never sees one.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, kPromptVariable, nameLength) != 0 || (*entry)[nameLength] != '=')
            env.emplace_back(*entry);
    if (promptKind) env.emplace_back(std::string(kPromptVariable) + "=" + promptKind);
    invocation.environment = std::move(env);
    return invocation;
}

} // namespace

Environment Environment::current() {
    return {std::getenv(kProgramVariable), std::getenv(kFallbackProgramVariable),
            std::getenv(kRequireVariable), std::getenv(kFallbackRequireVariable)};
}

// With SSH_ASKPASS=/bin/ap and nothing else set, a terminal gives "" and no terminal gives
// "/bin/ap". A require of "force" gives "/bin/ap" either way, and "never" gives "" either way.
std::string chosenProgram(const Environment& environment, bool hasTerminal) {
    const char* program = firstSet(environment.program, environment.fallbackProgram);
    if (!program) return {};
    const char* require = firstSet(environment.require, environment.fallbackRequire);
    if (require && std::strcmp(require, "never") == 0) return {};
    bool forced = require && std::strcmp(require, "force") == 0;
    return forced || !hasTerminal ? program : std::string();
}

bool hasControllingTerminal() {
    // The open succeeds only when a controlling terminal exists. O_NOCTTY keeps the open from
    // acquiring one, and the descriptor closes when tty leaves scope.
    linuxsys::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return tty.valid();
}

linuxsys::ChildCommand passwordCommand(const std::string& program, const char* prompt) {
    return commandFor(program, prompt, nullptr);
}

// out must hold length + 1 bytes. A nonzero exit fails even when there was output. "secret\nmore"
// yields "secret". Output with no newline is taken whole unless it overflowed; output that
// overflowed but contains a newline is still accepted, since its first line fit.
bool passwordFromOutput(char* out, size_t length, bool overflowed, int status) {
    out[length] = '\0';
    if (!linuxsys::exitedWithZero(status)) return false;
    char* newline = static_cast<char*>(std::memchr(out, '\n', length));
    if (!newline && overflowed) return false; // the first line did not fit
    if (newline) *newline = '\0';
    return true;
}

bool askPassword(const std::string& program, const char* prompt, char* out, size_t size) {
    // A zero size is refused before out is touched, because the NUL below needs a byte.
    if (size == 0) return false;
    // One byte stays for the terminating NUL.
    auto run =
        linuxsys::runForOutput(passwordCommand(program, prompt), out, size - 1, kRunTimeoutMs);
    if (!run) {
        // When the run fails, out is left as an empty string.
        out[0] = '\0';
        return false;
    }
    return passwordFromOutput(out, run->length, run->overflowed, run->status);
}

Answer confirm(const std::string& program, const char* prompt) {
    auto child = linuxsys::ChildProcess::start(commandFor(program, prompt, "confirm"));
    if (!child) return Answer::notAsked;
    std::optional<int> status = child->end(kRunTimeoutMs);
    // A status is absent when the child did not end within the bound; that, like any nonzero exit,
    // is no.
    return status && linuxsys::exitedWithZero(*status) ? Answer::yes : Answer::no;
}

} // namespace askpass
