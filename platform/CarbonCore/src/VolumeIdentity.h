// SPDX-License-Identifier: Apache-2.0
// What names a volume across mounts: its file system's UUID and label where it sits on a
// block device, else its mount source and type; and finding the mount of a recorded volume.
#pragma once
#include <Linux/MountInfo.h>

#include <optional>
#include <string>

namespace carboncore {

struct VolumeIdentity {
    std::string uuid; // empty when the volume has no block device or it cannot be read
    std::string label;
    std::string source;
    std::string fsType;
    std::string mountPoint;
};

// The identity of a mounted volume. What the probe says of a block device is kept while the
// mount table stays the same: the table the caller holds (one look at the mount table for a
// whole call), or the current one.
VolumeIdentity identityOfMount(const linuxsys::MountEntry& mount,
                               const linuxsys::MountTable& table);
VolumeIdentity identityOfMount(const linuxsys::MountEntry& mount);

// Whether two identities name one volume: by UUID when both are known, else by mount source
// and type (a process that may not read the block device sees no UUID).
bool sameVolume(const VolumeIdentity& recorded, const VolumeIdentity& mounted);

// The UUID of the file system on the block device at `source` ("/dev/loop3"): read from the
// device, or asked of the disk arbitration daemon when this process may not read it; "" when
// it has none, source is no block device or nobody can tell.
std::string volumeUuidOfDevice(const std::string& source);

// The mount that carries the recorded volume now: the mount the record was made through when
// it still shows the same volume, else the one device that sameVolume accepts (its first
// mount). A UUID may be carried by more than one device (a disk and its copy): then the
// recorded mount source decides, among the mounted ones and against a copy mounted while the
// recorded device, not mounted, still carries the UUID; when it cannot, nothing is taken.
// Nothing when the volume is not mounted. In the table given, or in the current one.
std::optional<linuxsys::MountEntry> findVolume(const linuxsys::MountTable& table,
                                               const VolumeIdentity& recorded, uint64_t device,
                                               uint64_t mountId);
std::optional<linuxsys::MountEntry> findVolume(const VolumeIdentity& recorded, uint64_t device,
                                               uint64_t mountId);

} // namespace carboncore
