// SPDX-License-Identifier: Apache-2.0
// The disk arbitration daemon: one event loop, with blocking work (mount helpers, unmounts,
// ejects, volume probes) on threads beside it. Its disk table follows sysfs, uevents and the
// mount table; its clients hear of every change; each request is authorized by polkit
// (Permission.h), then its operation queue carries out mount, unmount and eject requests one
// at a time, asking every client first, through the desktop's disk service where it runs.
// Service.h is the glue between them and the machine.
#pragma once
#include <string>
#include <vector>

namespace diskarb {

struct DaemonOptions {
    std::string socketPath;
    std::string stateDirectory;
    // Where the daemon's own mounts go (<mediaRoot>/<user>/<label>) when the desktop's disk
    // service does not make them.
    std::string mediaRoot = "/media";
    // Whether mounts, unmounts and ejects go through the desktop's disk service (UDisks2) when
    // it is on the system bus; without, the daemon makes them itself.
    bool useDesktopDisks = true;
    std::string sysfsRoot = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
    // Where udevd runs (its control socket exists) and sysfs is the machine's, devices come
    // from udev's events and properties; else from the kernel's uevents and the volume probe.
    std::string udevControl = "/run/udev/control";
    int acknowledgementTimeoutMs = 5000;
    // Where the userspace mount helpers are looked for (mount.<type>), in order.
    std::vector<std::string> mountHelperDirectories = {"/sbin", "/usr/sbin"};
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
