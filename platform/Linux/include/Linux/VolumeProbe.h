// SPDX-License-Identifier: Apache-2.0
// What a block device holds, read from its contents with libblkid: the file system's type,
// UUID and label, or the partition's type or the disk's partition scheme. The one probe of
// volumes on this platform: the disk daemon reads disks with it, alias records read the
// volumes they name.
//
// The probe is safe to run on any path: it opens nothing but a block device (a name that
// turns into a FIFO, a tty or another character device between a look and the open is
// refused without waiting on it), opens it without waiting for media (O_NONBLOCK), reads
// nothing of a device of size 0 and keeps each value it reports to kMaxVolumeValue bytes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace linuxsys {

// Longer values are cut (a label is at most a few hundred bytes on any file system).
inline constexpr size_t kMaxVolumeValue = 256;

struct VolumeContents {
    std::string fsType;       // as mount(2) takes it: "ext4", "vfat"; "" for none
    std::string uuid;         // the file system's UUID as libblkid prints it; "" for none
    std::string label;        // the volume name; "" for none
    std::string partitioning; // partition type of a partition, partition scheme of a disk
};

// The contents of the block device at devicePath ("/dev/loop3"). Nothing, with errno set,
// when it cannot be opened (EACCES for a process that may not read it, ENOENT) or is no block
// device (ENOTBLK). A device whose contents libblkid does not recognise (or finds ambiguous)
// gives empty values.
std::optional<VolumeContents> probeVolume(const std::string& devicePath);

} // namespace linuxsys
