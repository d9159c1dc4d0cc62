// SPDX-License-Identifier: Apache-2.0
// The mount table as the kernel shows it in mountinfo: its lines parsed, a whole table read,
// and where each device is mounted.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <vector>

namespace linuxsys {

inline constexpr const char* kSelfMountInfo = "/proc/self/mountinfo";

struct MountEntry {
    uint64_t id = 0;
    uint64_t parentId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;       // the directory of the file system mounted here ("/" for all of it)
    std::string mountPoint; // relative to this process's root
    std::string mountOptions;
    std::string fsType; // "ext4", "fuse.sshfs"
    std::string source; // "/dev/vda", "tmpfs", "server:/export"
    std::string superOptions;

    dev_t device() const { return makedev(major, minor); }
};

// One mountinfo line, or nothing when it does not have the fields of one. Paths come back
// with the kernel's octal escapes (\040 space, \011 tab, \012 newline, \134 backslash) undone.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);

// Every entry of a mountinfo file, in the kernel's order; lines without the fields of an entry
// are skipped. Nothing, with errno set, when the file cannot be opened or a read fails part
// way: a table is only ever the whole table, so an empty one means no mounts at all.
std::optional<std::vector<MountEntry>> readMountInfo(const std::string& path = kSelfMountInfo);

// The process's mount table as it stands now, shared by every caller: read again only when the
// kernel reported a change since the last read (poll on an open mountinfo gives POLLPRI once
// for each change), so an unchanged table costs one poll. generation grows with each read, so
// what a caller derived from a table (a volume's UUID) can be dropped when it changes. Nothing,
// with errno set, when the table cannot be read. The watch follows the process's mount
// namespace as it was when first called (and is opened again in a forked child).
struct MountTable {
    std::vector<MountEntry> entries;
    uint64_t generation = 0;
};
std::shared_ptr<const MountTable> currentMountTable();

// Where each device is mounted: its first mount in table order, except that a mount of the
// file system's root is preferred to a bind mount of one of its directories.
std::map<dev_t, std::string> mountPointsByDevice(const std::vector<MountEntry>& entries);

// Whether a file system type reaches its data over the network (and so may not answer).
bool isNetworkFileSystem(std::string_view fsType);

} // namespace linuxsys
