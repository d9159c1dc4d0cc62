// SPDX-License-Identifier: Apache-2.0
// Mounting, unmounting and ejecting a disk by the daemon itself, where the desktop's disk
// service does not run: mount(2) in the user's media directory with the options the desktop
// gives each file system, umount2, and the eject ioctls (LOOP_CLR_FD for loop devices, the CD
// or SCSI eject for media). Each returns 0 or an errno value.
#pragma once
#include <Linux/VolumeProbe.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace diskarb {

// Where mount(8) finds the userspace helpers of file systems (mount.<type>).
inline const std::vector<std::string> kMountHelperDirectories = {"/sbin", "/usr/sbin"};

// The longest name mountDirectoryName gives: a file name's limit (NAME_MAX), less room for
// the number a name already taken gets.
inline constexpr size_t kLongestMountDirectoryName = 250;

// The name of a volume's mount point: its label ('/' written '_'; a long one cut at a UTF-8
// character's end within kLongestMountDirectoryName bytes), else its UUID, else the disk's id.
std::string mountDirectoryName(const linuxsys::VolumeContents& contents, const std::string& id);

// The options a file system is mounted with for a user (beyond nosuid and nodev, always
// given): file systems without owners of their own (FAT, exFAT, NTFS) are owned by the user
// (uid=, gid=), ext2/3/4 remount read-only on errors; the rest get none.
std::string mountOptions(const std::string& fsType, uid_t uid, gid_t gid);

// Mounts /dev/<id> for user uid at <mediaRoot>/<user name>/<mountDirectoryName> (a number
// added when the name is taken), nosuid and nodev (read-only when the device is); a file
// system the kernel has no driver for by that name is mounted by its userspace helper
// (/sbin/mount.<type>, as ntfs-3g's for NTFS) with the same options, as mount(8) would. The media
// root is made when missing; the user's directory in it is root's, entered by the user alone.
// The mount point made is left in mountpoint.
// The helpers are looked for in helperDirectories, in order.
int mountDisk(const std::string& id, const linuxsys::VolumeContents& contents, bool readOnly,
              const std::string& mediaRoot, uid_t uid, std::string& mountpoint,
              const std::vector<std::string>& helperDirectories = kMountHelperDirectories);

// Unmounts it; a mount point in mediaRoot's user directories is removed afterwards.
int unmountDisk(const std::string& mountpoint, const std::string& mediaRoot);

// Ejects the whole disk: a loop device is detached from its image, removable media ejected.
int ejectDisk(const std::string& wholeDisk, bool isLoop, bool removable);

} // namespace diskarb
