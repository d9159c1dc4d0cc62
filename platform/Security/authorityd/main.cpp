// SPDX-License-Identifier: Apache-2.0
// authorityd: the authority daemon of Authorization Services, run as root.
//   authorityd [--socket PATH] [--log-socket PATH]
// Runs in the foreground until SIGTERM or SIGINT. Clients find it on
// /run/quintaver/authority/daemon.sock, or on the socket QUINTAVER_AUTHORITY_SOCKET names.
#include "Authority.h"
#include "AuthorityMessages.h"

#include <Linux/ProgramOptions.h>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: authorityd [--socket PATH] [--log-socket PATH]\n"
    "       authorityd --version | --help\n"
    "The authority daemon, run as root: holds the authorizations polkit granted its clients,\n"
    "redeems their external forms and starts their privileged tools. Runs until SIGTERM or\n"
    "SIGINT.\n"
    "  --socket PATH      the clients' socket (/run/quintaver/authority/daemon.sock)\n"
    "  --log-socket PATH  the system log's socket (/dev/log)\n";

} // namespace

int main(int argc, char** argv) {
    if (auto status = linuxsys::answerStandardOption(argc, argv, "authorityd", usage)) {
        return *status;
    }
    authorization::AuthorityOptions options;
    options.socketPath = authorization::kDefaultAuthoritySocket;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            options.socketPath = argv[++i];
        } else if (arg == "--log-socket" && i + 1 < argc) {
            options.logSocket = argv[++i]; // the system log's socket, /dev/log by default
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (options.socketPath.empty() || options.socketPath[0] != '/') {
        std::fprintf(stderr, "authorityd: the socket path must be absolute\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "authorityd: must run as root (it starts tools as root and asks "
                             "polkit about its clients)\n");
        return 1;
    }
    // The tools it starts take this umask (their start cannot set one of its own).
    ::umask(022);
    return authorization::runAuthority(options);
}
