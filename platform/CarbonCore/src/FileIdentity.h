// SPDX-License-Identifier: Apache-2.0
// A file's identity on its volume (device, mount, inode, handle), the FSRef record it is kept
// in, and finding the identity's current path again.
#pragma once
#include <CarbonCore/Files.h>

#include <Linux/FileHandle.h>
#include <Linux/MountInfo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace carboncore {

// The largest handle an FSRef holds.
inline constexpr size_t kRefHandleBytes = 40;

struct FileIdentity {
    uint64_t device = 0;
    uint64_t mountId = 0;
    uint64_t inode = 0;
    bool isDirectory = false;
    std::optional<linuxsys::FileHandle> handle; // only one that fits in the record
};

// The identity of the file at path (a final link not followed), or a negative errno.
struct IdentityResult {
    FileIdentity identity;
    int error = 0;
};
IdentityResult identityOfPath(const std::string& path);

void encodeRef(const FileIdentity& identity, FSRef* ref);
// Nothing when the record is not one this system made.
std::optional<FileIdentity> decodeRef(const FSRef* ref);

// Whether path names the identity's file now: same device and inode, and the same handle when
// the identity holds one. When the identity's mountId is a mount of its device in the
// current table, a handle taken through that mount is the whole check (one system call).
bool pathNamesIdentity(const std::string& path, const FileIdentity& identity);

// path made absolute, its directories with links and dot components resolved, its last
// component kept as given; nothing with errno set when its directory cannot be resolved.
std::optional<std::string> absolutePath(const std::string& path);

// The directory path is in: "/" for a name in the root, "." for a bare name.
std::string parentOf(const std::string& path);

// The mount entry of the identity's volume: the one it was made through while mounted, else
// any mount of its device; in the table given, or in the current one.
std::optional<linuxsys::MountEntry> mountOf(const linuxsys::MountTable& table, uint64_t device,
                                            uint64_t mountId);
std::optional<linuxsys::MountEntry> mountOf(uint64_t device, uint64_t mountId);

// The process's memory of the paths it met: identity -> last path (for files and directories).
void rememberPath(uint64_t device, uint64_t inode, const std::string& path);
std::optional<std::string> rememberedPath(uint64_t device, uint64_t inode);

// The identity's current path, or a negative File Manager status (fnfErr, nsvErr): the last
// path this process knew for it when it still names it, else where its handle opens, else
// what the search of its volume finds (see VolumeSearch.h) outward from that last path.
struct PathResult {
    std::string path;
    OSErr error = noErr;
};
PathResult currentPath(const FileIdentity& identity);

// The File Manager status of a negative errno.
OSErr statusOfErrno(int error);

} // namespace carboncore
