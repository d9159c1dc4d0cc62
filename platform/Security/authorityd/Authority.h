// SPDX-License-Identifier: Apache-2.0
// authorityd: decides rights for its clients, holds what it granted and the external forms
// made of it, and starts privileged tools for them. One thread, one event loop: clients on a
// Unix socket (known by their peer credentials), polkit on the system bus (asked about the
// client, never about the daemon, a bounded number of checks at a time), the tools' exits,
// and a record of every privileged start in the system log.
#pragma once
#include <string>

namespace authorization {

struct AuthorityOptions {
    std::string socketPath;
    // The system log's socket; records go to standard error when it cannot be reached.
    std::string logSocket = "/dev/log";
};

// Runs until SIGTERM or SIGINT; returns the process exit status.
int runAuthority(const AuthorityOptions& options);

} // namespace authorization
