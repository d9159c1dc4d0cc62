// SPDX-License-Identifier: Apache-2.0
// What the daemon learns of one block device beyond sysfs: what it holds (file system type,
// UUID, label, partitioning) and how the desktop asks that it be treated. Two sources give it:
// the volume probe, reading the device itself (where no udev runs: no hints then), and udev's
// properties of the device, which udev's rules set (its own probe's ID_FS_* values and the
// desktop's UDISKS_* hints).
#pragma once
#include <Linux/VolumeProbe.h>

#include <functional>
#include <map>
#include <string>

namespace diskarb {

struct DeviceHints {
    bool ignore = false;    // UDISKS_IGNORE=1: no disk of ours, never listed
    bool system = false;    // UDISKS_SYSTEM=1: a system disk, as a non-removable one
    bool notSystem = false; // UDISKS_SYSTEM=0: no system disk (a stick on a card reader, a
                            // loop device), as a removable one
    std::string autoMount;  // UDISKS_AUTO as given ("" when unset); not acted on yet
};

struct DeviceFacts {
    linuxsys::VolumeContents contents;
    DeviceHints hints;
};

// Reads one device's facts (by its name: loop3) at the moment asked.
using DeviceReader = std::function<DeviceFacts(const std::string& id)>;

// By the volume probe on /dev/<id>; no hints. A device that cannot be read holds nothing.
DeviceFacts probedFacts(const std::string& id);

// From udev's properties of a device. A hint counts when its value is "1" (udev's rules also
// write "0" to withdraw one that another rule set); UDISKS_SYSTEM counts either way.
DeviceFacts factsFromUdevProperties(const std::map<std::string, std::string>& properties);

} // namespace diskarb
