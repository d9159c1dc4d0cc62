// SPDX-License-Identifier: Apache-2.0
// The block devices the kernel shows in sysfs, read afresh on every call: what the device
// registry and the disk daemon both know of a disk comes from here, so they agree on it.
//
// A partition is a block device whose directory has a "partition" attribute (the kernel gives
// one, holding the partition's number, to partitions and nothing else); its directory sits in
// its whole disk's directory. Every other block device is a whole disk.
//
// The reader reports each device as it is, empty ones included (size 0: a loop device without
// a file, a drive without media); which devices are worth showing is the caller's choice, and
// isDiskWithMedia offers the usual one.
//
// Which file a loop device holds is asked of the device node itself (sysfs has only the file's
// name, which a deletion or a rename makes worthless): loopBackingIdentity, ownerOfLinkedFile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linuxsys {

inline constexpr const char* kSysfsRoot = "/sys";
// The sector unit of the size attribute, whatever the device's own block size.
inline constexpr uint64_t kSysfsSectorSize = 512;

struct BlockDevice {
    std::string id;         // the block device's name: loop3, sdb1
    std::string devicePath; // its kernel device path: /devices/virtual/block/loop3
    dev_t number = 0;       // major:minor, as the mount table names it
    uint64_t sectors = 0;   // 512-byte sectors
    bool readOnly = false;
    bool removable = false;          // removable media (of the whole disk)
    bool whole = true;               // false for a partition
    std::string wholeDisk;           // the whole disk's name (its own for a whole disk)
    std::string backingFile;         // the image file of a loop device ("" when it has none)
    uint32_t logicalBlockSize = 512; // the whole disk's smallest addressable unit, in bytes
    bool isLoop() const { return wholeDisk.starts_with("loop"); }
    // Whether the device sits below a USB host controller (a "usbN" part of its device path),
    // as a stick or an external drive does.
    bool onUsb() const;
};

// The device called id under sysfsRoot, found through <sysfsRoot>/class/block/<id>. Nothing,
// with errno set, when id is no plain name (EINVAL), names no block device (ENOENT) or the
// device's number cannot be read (ENODEV).
std::optional<BlockDevice> readBlockDevice(const std::string& sysfsRoot, const std::string& id);

// The device whose sysfs directory is deviceDirectory (below sysfsRoot/devices); errors as
// readBlockDevice.
std::optional<BlockDevice> readBlockDeviceAt(const std::string& sysfsRoot,
                                             const std::string& deviceDirectory);

// The names of every block device sysfs lists, sorted; empty, with errno set, when the list
// cannot be read.
std::vector<std::string> listBlockDevices(const std::string& sysfsRoot);

// Which file a loop device holds: the device and inode numbers the loop device recorded when
// the file was attached. They name the very file, whatever has become of its name since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file behind loop device `loopName` (loop3), asked of the device itself
// (LOOP_GET_STATUS64 on <devRoot>/<loopName>); sysfs has only the file's name, which says
// nothing once the file is deleted or renamed. Nothing, with errno set, when the name is no
// plain name (EINVAL), the device cannot be opened, or it holds no file (ENXIO).
std::optional<FileIdentity> loopBackingIdentity(const std::string& loopName,
                                                const std::string& devRoot = "/dev");

// The owner of the file at `path` when it is the file `identity` names and that file still
// has a link: a file of the same name that is another file, or a file deleted since (which
// no longer exists at any name and so belongs to nobody), gives nothing (errno ENOENT).
std::optional<uid_t> ownerOfLinkedFile(const std::string& path, FileIdentity identity);

// Whether a device holds a disk worth announcing: it has a size, is not memory (ram, zram),
// and, for a loop device, has a file behind it.
bool isDiskWithMedia(const BlockDevice& device);

} // namespace linuxsys
