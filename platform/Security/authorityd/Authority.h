// authorityd: holds authorizations for its clients and starts privileged tools for them. One
// thread, one event loop: clients on a Unix socket (checked by their peer credentials), polkit
// on the system bus (asked about the client, never about the daemon), and the tools' exits.
#pragma once
#include <string>

namespace authorization {

struct AuthorityOptions {
    std::string socketPath;
};

// Runs until SIGTERM or SIGINT; returns the process exit status.
int runAuthority(const AuthorityOptions& options);

} // namespace authorization
