// SPDX-License-Identifier: Apache-2.0
// Starting a tool as root for a client: the path as given (absolute), the arguments exactly as
// given, no shell, the environment reset as sudo resets it, and nothing of the daemon's
// inherited but the tool's standard input and output (one end of a socket pair, or /dev/null)
// and /dev/null as its standard error; signals at their defaults, a session of its own, the
// root directory, the daemon's umask (022).
#pragma once
#include <Linux/UniqueFd.h>
#include <Security/Authorization.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace authorization {

struct Requester {
    uid_t uid;
    gid_t gid;
};

struct Launch {
    OSStatus status = errAuthorizationToolExecuteFailure;
    pid_t pid = -1;
    linuxsys::UniqueFd clientEnd; // the other end of the tool's standard input and output
};

// The environment the tool starts with (NAME=value each).
std::vector<std::string> toolEnvironment(const Requester& requester, const std::string& path,
                                         const std::vector<std::string>& arguments);

// Starts the tool and waits only until it has been executed (or failed to be); the caller
// reaps it. errAuthorizationToolEnvironmentError for a path that is not absolute.
Launch launchTool(const std::string& path, const std::vector<std::string>& arguments,
                  bool wantsPipe, const Requester& requester);

} // namespace authorization
