// The disk arbitration daemon: one thread, one event loop. Its disk table follows sysfs,
// uevents and the mount table; its clients hear of every change; its operation queue carries
// out mount, unmount and eject requests one at a time, asking every client first. This file
// and Daemon.cpp are the glue between them and the machine.
#pragma once
#include <string>

namespace diskarb {

struct DaemonOptions {
    std::string socketPath;
    std::string stateDirectory; // mount points go to <stateDirectory>/disks/<id>
    std::string sysfsRoot = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
    // Where udevd runs (its control socket exists) and sysfs is the machine's, devices come
    // from udev's events and properties; else from the kernel's uevents and the volume probe.
    std::string udevControl = "/run/udev/control";
    int acknowledgementTimeoutMs = 5000;
};

class Daemon {
  public:
    explicit Daemon(DaemonOptions options) : options_(std::move(options)) {}
    // Runs until SIGTERM or SIGINT; returns the process exit status.
    int run();

  private:
    DaemonOptions options_;
};

} // namespace diskarb
