// SPDX-License-Identifier: Apache-2.0
// Mounting, unmounting and ejecting by the daemon itself: mount(2) in the user's media
// directory, umount2, and the eject ioctls (LOOP_CLR_FD for loop devices, the CD or SCSI eject
// for media).
#include "DiskOperations.h"
#include <Linux/ChildProcess.h>
#include <Linux/UniqueFd.h>
#include <Linux/UserDirectory.h>
#include <Linux/Utf8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <linux/cdrom.h>
#include <linux/loop.h>
#include <pwd.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace diskarb {

namespace {

// The user's name and group; a user unknown to the system is named by number.
void userOf(uid_t uid, std::string& name, gid_t& gid) {
    name = std::to_string(uid);
    gid = static_cast<gid_t>(uid);
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        name = found->pw_name;
        gid = found->pw_gid;
    }
}

bool isOneOf(const std::string& fsType, std::initializer_list<const char*> types) {
    for (const char* type : types)
        if (fsType == type) return true;
    return false;
}

// How long a mount helper may take: a FUSE driver's start (ntfs-3g reads the volume's
// metadata first).
constexpr int kMountHelperTimeoutMs = 30000;

// For a file system the kernel has no driver of that name for (NTFS and exFAT through FUSE,
// as Debian's ntfs-3g and exfat packages serve them): the userspace helper that mount(8) would
// run, /sbin/mount.<type>, given the same options. ENODEV when there is none.
int mountWithHelper(const std::string& device, const std::string& path, const std::string& fsType,
                    const std::string& options, const std::vector<std::string>& helperDirectories) {
    for (unsigned char c : fsType)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return ENODEV;
    for (const std::string& directory : helperDirectories) {
        std::string helper = directory + "/mount." + fsType;
        if (access(helper.c_str(), X_OK) != 0) continue;
        linuxsys::ChildCommand command;
        command.arguments = {helper, device, path, "-o", options};
        command.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        auto child = linuxsys::ChildProcess::start(command);
        if (!child) return errno;
        auto status = child->wait(kMountHelperTimeoutMs);
        if (!status) status = child->end(0);
        return status && linuxsys::exitedWithZero(*status) ? 0 : EIO;
    }
    return ENODEV;
}

} // namespace

std::string mountDirectoryName(const linuxsys::VolumeContents& contents, const std::string& id) {
    std::string name = !contents.label.empty()  ? contents.label
                       : !contents.uuid.empty() ? contents.uuid
                                                : id;
    std::replace(name.begin(), name.end(), '/', '_');
    if (name == "." || name == "..") name = id;
    // A label may be longer than a file name may be (NTFS: 128 UTF-16 units, up to 384
    // bytes in UTF-8): cut at a character's end, leaving room for the number a taken name gets.
    if (name.size() > kLongestMountDirectoryName) {
        char cut[kLongestMountDirectoryName + 1];
        name.assign(cut, linuxsys::copyUtf8(cut, sizeof cut, name));
    }
    return name;
}

std::string mountOptions(const std::string& fsType, uid_t uid, gid_t gid) {
    std::string owner = "uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
    if (fsType == "vfat") return owner + ",shortname=mixed,utf8=1,showexec,flush";
    if (fsType == "exfat") return owner + ",iocharset=utf8,errors=remount-ro";
    if (isOneOf(fsType, {"ntfs", "ntfs3"})) return owner + ",windows_names";
    if (isOneOf(fsType, {"ext2", "ext3", "ext4"})) return "errors=remount-ro";
    return "";
}

int mountDisk(const std::string& id, const linuxsys::VolumeContents& contents, bool readOnly,
              const std::string& mediaRoot, uid_t uid, std::string& mountpoint,
              const std::vector<std::string>& helperDirectories) {
    const std::string& fsType = contents.fsType;
    if (fsType.empty() || fsType == "swap" || fsType.find("_member") != std::string::npos)
        return EINVAL; // nothing mountable on it
    std::string user;
    gid_t gid;
    userOf(uid, user, gid);
    if (mkdir(mediaRoot.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    std::string userDirectory = mediaRoot + "/" + user;
    if (int error = linuxsys::makeDirectoryForUser(userDirectory, uid)) return error;
    // A name in use (another volume with that label mounted there) gets a number, as the
    // desktop does; an empty directory left there (a mount point of a disk that went away
    // while mounted) is taken again.
    std::string base = userDirectory + "/" + mountDirectoryName(contents, id), path = base;
    for (int n = 1; mkdir(path.c_str(), 0700) != 0; ++n) {
        if (errno != EEXIST || n > 100) return errno;
        if (rmdir(path.c_str()) == 0 && mkdir(path.c_str(), 0700) == 0) break;
        path = base + std::to_string(n);
    }
    unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    std::string device = "/dev/" + id;
    std::string options = mountOptions(fsType, uid, gid);
    int error = mount(device.c_str(), path.c_str(), fsType.c_str(), flags,
                      options.empty() ? nullptr : options.c_str()) == 0
                    ? 0
                    : errno;
    if (error == ENODEV) // no kernel driver: a userspace one, as mount(8) would find it
        error = mountWithHelper(device, path, fsType,
                                std::string(readOnly ? "ro," : "") + "nosuid,nodev" +
                                    (options.empty() ? "" : "," + options),
                                helperDirectories);
    if (error != 0) {
        rmdir(path.c_str());
        return error;
    }
    mountpoint = path;
    return 0;
}

int unmountDisk(const std::string& mountpoint, const std::string& mediaRoot) {
    if (mountpoint.empty()) return EINVAL;
    if (umount2(mountpoint.c_str(), UMOUNT_NOFOLLOW) != 0) return errno;
    // Only a directory of ours: <mediaRoot>/<user>/<name>.
    std::string prefix = mediaRoot + "/";
    if (mountpoint.rfind(prefix, 0) == 0 &&
        mountpoint.find('/', prefix.size()) != std::string::npos)
        rmdir(mountpoint.c_str());
    return 0;
}

namespace {

// START STOP UNIT with the eject bit, for removable drives that are no CD drive.
int scsiEject(int fd) {
    unsigned char command[6] = {0x1b, 0, 0, 0, 0x02, 0};
    unsigned char sense[32] = {};
    sg_io_hdr_t io = {};
    io.interface_id = 'S';
    io.cmd_len = sizeof command;
    io.cmdp = command;
    io.dxfer_direction = SG_DXFER_NONE;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 10000;
    if (ioctl(fd, SG_IO, &io) != 0) return errno;
    return io.status == 0 ? 0 : EIO;
}

} // namespace

int ejectDisk(const std::string& wholeDisk, bool isLoop, bool removable) {
    std::string device = "/dev/" + wholeDisk;
    linuxsys::UniqueFd fd(open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno;
    if (isLoop) return ioctl(fd.get(), LOOP_CLR_FD, 0) == 0 ? 0 : errno;
    if (removable) return ioctl(fd.get(), CDROMEJECT, 0) == 0 ? 0 : scsiEject(fd.get());
    return EOPNOTSUPP;
}

} // namespace diskarb
