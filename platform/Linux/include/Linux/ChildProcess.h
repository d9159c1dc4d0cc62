// SPDX-License-Identifier: Apache-2.0
// ChildProcess: the one way the platform starts a program and waits for it.
//
// A child starts with its argument vector, an environment (given, or the caller's), the
// descriptors it is given (child descriptor <- parent descriptor; standard input, output and
// error are /dev/null unless given) and nothing else open, its signal mask empty and every
// disposition at its default, optionally in a new session and another working directory.
// It is started with posix_spawn (a vfork-style clone, cheap in a large process such as a
// JVM), which reports a failed exec or descriptor action as an errno. Starting, waiting and
// ending never touch the calling process's signal mask or dispositions and never exit.
//
// A ChildProcess owns its child until it is reaped (or released to a caller that reaps it
// itself): going out of scope with the child still running kills and reaps it.
#pragma once
#include <Linux/UniqueFd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace linuxsys {

struct ChildCommand {
    // The argument vector; the first is the program: a path (relative ones from the working
    // directory), or with searchPath a name without '/' looked up in the caller's PATH.
    std::vector<std::string> arguments = {};
    bool searchPath = false;
    // NAME=value each; none: the caller's environment as it is when the child starts.
    std::optional<std::vector<std::string>> environment = {};
    // {child descriptor, parent descriptor}: the parent's descriptor appears in the child under
    // that number (without close-on-exec). A child descriptor appears at most once.
    std::vector<std::pair<int, int>> descriptors = {};
    bool newSession = false;
    std::string workingDirectory = {}; // empty: the caller's
};

// The wait status of a child that exited with code 0.
bool exitedWithZero(int status);

class ChildProcess {
  public:
    // Starts the child; none with errno set when it could not be (the exec's own errno, e.g.
    // ENOENT or EACCES, or EINVAL for an empty argument vector or a descriptor given twice).
    static std::optional<ChildProcess> start(const ChildCommand& invocation);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child still owned.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Whether a child is owned (started, not yet reaped or released).
    bool owned() const { return pid_ > 0; }

    // Waits at most timeoutMs (negative: without bound) for the child to end and reaps it:
    // its wait status. None with errno ETIMEDOUT when it still runs, ECHILD when no child is
    // owned or someone else reaped it (then it is no longer owned either).
    std::optional<int> wait(int timeoutMs);

    // Waits graceMs for the child to end, then kills it (SIGKILL) and reaps it: its wait
    // status, or none with errno ECHILD as wait() gives it.
    std::optional<int> end(int graceMs);

    // Gives the child up to the caller, who reaps it: its pid (-1 when none was owned).
    pid_t release();

  private:
    ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    pid_t pid_ = -1;
    UniqueFd pidfd_; // to wait with a bound and signal without a race; may be absent
};

struct OutputRun {
    int status = 0;          // the child's wait status
    size_t length = 0;       // bytes of its standard output in the buffer
    bool overflowed = false; // it wrote more than the buffer holds (the rest was not read)
};

// Runs the child (its standard output a pipe, whatever invocation maps there) and reads its
// standard output into buffer, at most size bytes, until it ends. Once the output is closed the
// child has what is left of timeoutMs to end; past it, it is killed and reaped. None with errno
// when it could not start, or ETIMEDOUT when it was killed. What was read stays in buffer in every
// case (it may hold a secret: the caller wipes it).
std::optional<OutputRun> runForOutput(const ChildCommand& invocation, char* buffer, size_t size,
                                      int timeoutMs);

} // namespace linuxsys
