// SPDX-License-Identifier: Apache-2.0
// The desktop's disk service (UDisks2) on the system bus: its names, the object of a block
// device, what its errors mean as errno values, and the one call a client makes itself (a
// mount, so that the service records it as that user's). The disk arbitration daemon makes
// its own calls to it on its event loop with these names.
#pragma once
#include <Linux/Bus.h>

#include <string>

namespace linuxsys::udisks {

inline constexpr const char* kService = "org.freedesktop.UDisks2";
inline constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kLoopInterface = "org.freedesktop.UDisks2.Loop";
inline constexpr const char* kDriveInterface = "org.freedesktop.UDisks2.Drive";

// The object of the block device /dev/<id>: /org/freedesktop/UDisks2/block_devices/<id>, with
// every byte but letters and digits written _xx as the service writes it.
std::string blockObject(const std::string& id);

// The errno value of an error the service (or the bus, for it) answered: EPERM when polkit
// refused or the user dismissed the dialog, EBUSY for a busy or already mounted device, EINVAL
// for one not mounted, ETIMEDOUT when it gave no answer in time (it may still be at work),
// EAGAIN only when it is not there or does not know the object or the call, EIO for the rest
// (the bus connection lost among them: whether the service acted is not known).
int errnoOf(const BusError& error);

// Whether the service is on the bus now (its name has an owner).
bool running(sd_bus* bus);

// Mounts the file system on the block object as the calling process's user (the service
// chooses the place, /media/<user>/<label>, and the options), the user's authentication agent
// allowed to ask first. 0 and the mount point, or an errno value (errnoOf).
int mountAsCaller(sd_bus* bus, const std::string& object, std::string& mountpoint);

} // namespace linuxsys::udisks
