// SPDX-License-Identifier: Apache-2.0
// diskarbitrationd: the disk arbitration daemon.
//   diskarbitrationd [--socket PATH] [--state-dir DIR] [--ack-timeout MS] [--media-root DIR]
//                    [--disk-service auto|none] [--sysfs DIR] [--mount-helpers DIR]
// Runs in the foreground until SIGTERM or SIGINT. Its own mounts go to
// <media root>/<user>/<label> (/media by default); with --disk-service none it makes them
// itself even where the desktop's disk service runs.
#include "Daemon.h"
#include "Protocol.h"
#include <Linux/ProgramOptions.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char usage[] =
    "usage: diskarbitrationd [--socket PATH] [--state-dir DIR] [--ack-timeout MS]\n"
    "                        [--media-root DIR] [--disk-service auto|none] [--sysfs DIR]\n"
    "                        [--mount-helpers DIR]\n"
    "       diskarbitrationd --version | --help\n"
    "The disk arbitration daemon: tells its clients of disks, asks them before an unmount or\n"
    "eject, and mounts, unmounts and ejects for them. Runs until SIGTERM or SIGINT.\n"
    "  --socket PATH         the clients' socket (/run/quintaver/diskarbitration/daemon.sock)\n"
    "  --state-dir DIR       its state (/run/quintaver/diskarbitration)\n"
    "  --ack-timeout MS      how long the clients are waited for\n"
    "  --media-root DIR      where its own mounts go, in a folder a user (/media)\n"
    "  --disk-service auto|none  use the desktop's disk service where it runs, or never\n"
    "  --sysfs DIR           the sysfs tree to read (/sys)\n"
    "  --mount-helpers DIR   a folder of mount helpers looked in first\n";

} // namespace

int main(int argc, char** argv) {
    if (auto status = linuxsys::answerStandardOption(argc, argv, "diskarbitrationd", usage)) {
        return *status;
    }
    diskarb::DaemonOptions options;
    options.socketPath = diskarb::kDefaultSocketPath;
    options.stateDirectory = "/run/quintaver/diskarbitration";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "diskarbitrationd: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--socket") {
            options.socketPath = value();
        } else if (arg == "--state-dir") {
            options.stateDirectory = value();
        } else if (arg == "--ack-timeout") {
            // Every wait for the clients' answers is bounded: a timeout must be a positive
            // number of milliseconds.
            std::string text = value();
            char* end = nullptr;
            long ms = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || ms <= 0 || ms > 3600000) {
                std::fprintf(stderr, "diskarbitrationd: --ack-timeout wants 1 to 3600000 ms\n");
                return 2;
            }
            options.acknowledgementTimeoutMs = static_cast<int>(ms);
        } else if (arg == "--media-root") {
            options.mediaRoot = value();
        } else if (arg == "--disk-service") {
            std::string service = value();
            if (service != "auto" && service != "none") {
                std::fprintf(stderr, "diskarbitrationd: --disk-service wants auto or none\n");
                return 2;
            }
            options.useDesktopDisks = service == "auto";
        } else if (arg == "--sysfs") {
            options.sysfsRoot = value();
        } else if (arg == "--mount-helpers") {
            // Looked in first (the tests' own helpers).
            options.mountHelperDirectories.insert(options.mountHelperDirectories.begin(), value());
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (options.stateDirectory.empty() || options.stateDirectory[0] != '/' ||
        options.mediaRoot.empty() || options.mediaRoot[0] != '/' || options.socketPath.empty() ||
        options.socketPath[0] != '/') {
        std::fprintf(stderr, "diskarbitrationd: paths must be absolute\n");
        return 2;
    }
    return diskarb::Daemon(options).run();
}
