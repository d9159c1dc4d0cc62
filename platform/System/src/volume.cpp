// SPDX-License-Identifier: Apache-2.0
// A volume from an open descriptor (statistics and mount-table entry), and the Mac statistics
// record and mount flags made from it.
#include "volume.h"

#include "narrow.h"

#include <Linux/Utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace macos::detail {

namespace {

// The kernel marks f_flags as filled with this bit; glibc does not name it.
constexpr unsigned long ST_VALID = 0x0020;

// Builds a Volume for an open descriptor from fstatfs and from the mount-table entry matched
// through statx, then turns it into the Mac statfs and statfs64 records. volumeOf comes first,
// because macMountFlags, volumeDevice and both record fillers read only the Volume it returns.
// Mount flags come from the kernel's f_flags when the kernel marks them as filled, and otherwise
// from the mount's option strings. hasOption matches whole comma-separated items, so "ro" is found
// in "rw,ro" but not in "rw,root=x". For the 32-bit record, narrowBlockCounts trades block size
// for count so the totals fit in int32_t, while the 64-bit record takes the counts as they are.
bool hasOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        size_t comma = options.find(',');
        if (options.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

std::optional<Volume> volumeOf(int fd) {
    Volume volume;
    struct statx stx;
    // The counts are filled first, and a failing fstatfs ends the call with nothing and with
    // fstatfs's errno.
    if (::fstatfs(fd, &volume.counts) != 0) return std::nullopt;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so the mount
    // id belongs to the object's own mount.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) != 0)
        return std::nullopt;
    // A table that cannot be read leaves the mount fields empty: the counts still stand.
    auto table = linuxsys::readMountInfo();
    if (!table) return volume;
    // stx_mnt_id is read only when the kernel set STATX_MNT_ID in the returned mask.
    if (stx.stx_mask & STATX_MNT_ID) {
        for (auto& entry : *table)
            if (entry.id == stx.stx_mnt_id) {
                // The table is this call's own result, so the matched entry can be moved out of it
                // rather than copied.
                volume.mount = std::move(entry);
                break;
            }
    }
    // This is reached when no id came back or no entry carried it. The loop has no break, so each
    // later match overwrites the one before. With no match the mount fields stay empty and the
    // counts are still returned.
    if (volume.mount.mountPoint.empty()) {
        // Without a mount id, the last mount of the same device is the one that shows.
        for (auto& entry : *table)
            if (entry.major == stx.stx_dev_major && entry.minor == stx.stx_dev_minor)
                volume.mount = entry;
    }
    return volume;
}

NarrowedBlocks narrowBlockCounts(uint64_t bsize, uint64_t blocks, uint64_t bfree, uint64_t bavail) {
    // The limit is 2147483647. For example, with bsize 4096 and blocks 2^32, two passes give bsize
    // 16384 and blocks 2^30, which fits.
    constexpr uint64_t limit = std::numeric_limits<int32_t>::max();
    uint64_t largest = std::max({blocks, bfree, bavail});
    // A zero block size, or one that can no longer double within the limit, stops the scaling. The
    // counts that remain then saturate at the limit.
    while (largest > limit && bsize != 0 && bsize <= limit / 2) {
        bsize *= 2;
        blocks /= 2;
        bfree /= 2;
        bavail /= 2;
        largest /= 2;
    }
    return {saturate<int32_t>(bsize), saturate<int32_t>(blocks), saturate<int32_t>(bfree),
            saturate<int32_t>(bavail)};
}

uint32_t macMountFlags(const Volume& volume) {
    uint32_t flags = 0;
    const auto& options = volume.mount.mountOptions;
    unsigned long linuxFlags = volume.counts.f_flags;
    // ST_VALID is the only sign that f_flags holds real values. Without it, every flag below falls
    // back to the option strings of the mount entry.
    bool valid = linuxFlags & ST_VALID;
    auto set = [&](bool on, uint32_t flag) {
        if (on) flags |= flag;
    };
    set(valid ? linuxFlags & ST_RDONLY : hasOption(options, "ro"), MNT_RDONLY);
    set(valid ? linuxFlags & ST_NOSUID : hasOption(options, "nosuid"), MNT_NOSUID);
    set(valid ? linuxFlags & ST_NODEV : hasOption(options, "nodev"), MNT_NODEV);
    set(valid ? linuxFlags & ST_NOEXEC : hasOption(options, "noexec"), MNT_NOEXEC);
    set(valid ? linuxFlags & ST_SYNCHRONOUS : hasOption(volume.mount.superOptions, "sync"),
        MNT_SYNCHRONOUS);
    set(valid ? linuxFlags & ST_NOATIME : hasOption(options, "noatime"), MNT_NOATIME);
    set(!linuxsys::isNetworkFileSystem(volume.mount.fsType), MNT_LOCAL);
    set(volume.mount.mountPoint == "/", MNT_ROOTFS);
    return flags;
}

dev_t volumeDevice(const Volume& volume) {
    return makeDev(volume.mount.major, volume.mount.minor);
}

void fillStatfsRecord(struct statfs& record, const Volume& volume, bool haveCounts) {
    // The record is zeroed first, so with haveCounts false every count reads 0 and only the
    // identity fields below are set.
    record = {};
    const auto& fs = volume.counts;
    if (haveCounts) {
        // Linux counts blocks in fragments (f_frsize); f_bsize is the preferred I/O size.
        uint64_t fragment = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
        // One scale is applied to all three counts, so their ratios to each other survive the
        // narrowing.
        auto blocks = narrowBlockCounts(fragment, fs.f_blocks, fs.f_bfree, fs.f_bavail);
        record.f_bsize = blocks.bsize;
        // The I/O size is the preferred transfer size, which is kept apart from the fragment size
        // that the counts are measured in.
        record.f_iosize = saturate<int32_t>(fs.f_bsize);
        record.f_blocks = blocks.blocks;
        record.f_bfree = blocks.bfree;
        record.f_bavail = blocks.bavail;
        record.f_files = saturate<int32_t>(fs.f_files);
        record.f_ffree = saturate<int32_t>(fs.f_ffree);
    }
    uint32_t magic = static_cast<uint32_t>(fs.f_type);
    // The first fsid word is the device number built from the mount entry's major and minor.
    record.f_fsid.val[0] = volumeDevice(volume);
    record.f_fsid.val[1] = static_cast<int32_t>(magic);
    record.f_owner = 0;
    // Only the low 16 bits of the magic fit here. The full value is kept in f_fsid.val[1] above.
    record.f_type = static_cast<int16_t>(magic & 0xffff);
    record.f_flags = static_cast<int32_t>(macMountFlags(volume));
    // Each name is copied into a fixed-size field, and copyUtf8 is given the field's size as its
    // bound.
    linuxsys::copyUtf8(record.f_fstypename, sizeof record.f_fstypename, volume.mount.fsType);
    linuxsys::copyUtf8(record.f_mntonname, sizeof record.f_mntonname, volume.mount.mountPoint);
    linuxsys::copyUtf8(record.f_mntfromname, sizeof record.f_mntfromname, volume.mount.source);
}

void fillStatfsRecord(struct statfs64& record, const Volume& volume, bool haveCounts) {
    record = {};
    const auto& fs = volume.counts;
    if (haveCounts) {
        // The fragment size falls back to f_bsize when f_frsize is 0, and saturates at the
        // uint32_t maximum. The counts stay 64-bit and are not narrowed.
        record.f_bsize = saturate<uint32_t>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
        record.f_iosize = saturate<int32_t>(fs.f_bsize);
        record.f_blocks = fs.f_blocks;
        record.f_bfree = fs.f_bfree;
        record.f_bavail = fs.f_bavail;
        record.f_files = fs.f_files;
        record.f_ffree = fs.f_ffree;
    }
    uint32_t magic = static_cast<uint32_t>(fs.f_type);
    record.f_fsid.val[0] = volumeDevice(volume);
    record.f_fsid.val[1] = static_cast<int32_t>(magic);
    record.f_owner = 0;
    // The wider f_type field takes the whole 32-bit magic, unlike the 16-bit field of the statfs
    // record.
    record.f_type = magic;
    record.f_flags = macMountFlags(volume);
    linuxsys::copyUtf8(record.f_fstypename, sizeof record.f_fstypename, volume.mount.fsType);
    linuxsys::copyUtf8(record.f_mntonname, sizeof record.f_mntonname, volume.mount.mountPoint);
    linuxsys::copyUtf8(record.f_mntfromname, sizeof record.f_mntfromname, volume.mount.source);
}

} // namespace macos::detail
