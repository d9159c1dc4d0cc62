// SPDX-License-Identifier: Apache-2.0
// The volume probe: a block device opened without waiting, read by libblkid's safe probe.
#include "Linux/VolumeProbe.h"

#include "Linux/UniqueFd.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <type_traits>

namespace linuxsys {
namespace {

// This deleter lets every early return in probeVolume free the probe through the Probe unique_ptr.
struct ProbeFree {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeFree>;

// Returns an empty string when the value is missing. Otherwise it copies at most kMaxVolumeValue +
// 1 bytes, strips trailing NULs and cuts at the first inner NUL. For example, "ext4\0" with length
// 5 becomes "ext4". The result is then clipped to kMaxVolumeValue.
std::string lookup(blkid_probe probe, const char* name) {
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &value, &length) != 0 || !value) return {};
    std::string s(value, std::min(length, kMaxVolumeValue + 1));
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    if (auto end = s.find('\0'); end != std::string::npos) s.resize(end);
    if (s.size() > kMaxVolumeValue) s.resize(kMaxVolumeValue);
    return s;
}

} // namespace

// Returns nullopt, with errno set, only when the path is not a block device or cannot be opened or
// examined. A device of size 0, or one libblkid cannot identify, gives a VolumeContents with empty
// fields.
std::optional<VolumeContents> probeVolume(const std::string& devicePath) {
    // Looked at before the open, so that no FIFO or terminal is ever opened, and checked again
    // on the descriptor, in case the name changed in between.
    struct stat named;
    if (::stat(devicePath.c_str(), &named) != 0) return std::nullopt;
    if (!S_ISBLK(named.st_mode)) {
        errno = ENOTBLK;
        return std::nullopt;
    }
    UniqueFd fd(::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return std::nullopt;
    if (!S_ISBLK(opened.st_mode)) {
        errno = ENOTBLK;
        return std::nullopt;
    }
    VolumeContents contents;
    uint64_t size = 0;
    // A device of size 0 has nothing to probe, so its contents stay empty.
    if (::ioctl(fd.get(), BLKGETSIZE64, &size) != 0 || size == 0) return contents;
    Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0) return contents;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(),
                                      BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    // safeprobe returns nonzero when nothing is found, when results are ambiguous, and on error.
    // All three cases give empty contents.
    if (blkid_do_safeprobe(probe.get()) != 0) return contents;
    contents.fsType = lookup(probe.get(), "TYPE");
    contents.uuid = lookup(probe.get(), "UUID");
    contents.label = lookup(probe.get(), "LABEL");
    // A partition's entry type is preferred. When it is absent, the partition table type found on
    // the device is used instead.
    contents.partitioning = lookup(probe.get(), "PART_ENTRY_TYPE");
    if (contents.partitioning.empty()) contents.partitioning = lookup(probe.get(), "PTTYPE");
    return contents;
}

} // namespace linuxsys
