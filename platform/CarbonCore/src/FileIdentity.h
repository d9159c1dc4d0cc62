// A file's identity on its volume (device, mount, inode, handle), the FSRef record it is kept
// in, and finding the identity's current path again.
#pragma once
#include <CarbonCore/Files.h>

#include <Linux/Directory.h>
#include <Linux/FileHandle.h>
#include <Linux/MountInfo.h>

#include <cstdint>
#include <functional>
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
// the identity holds one.
bool pathNamesIdentity(const std::string& path, const FileIdentity& identity);

// path made absolute, its directories with links and dot components resolved, its last
// component kept as given; nothing with errno set when its directory cannot be resolved.
std::optional<std::string> absolutePath(const std::string& path);

// The directory path is in: "/" for a name in the root, "." for a bare name.
std::string parentOf(const std::string& path);

// The mount entry of the identity's volume: the one it was made through while mounted, else
// any mount of its device.
std::optional<linuxsys::MountEntry> mountOf(uint64_t device, uint64_t mountId);

// The process's memory of the paths it met: identity -> last path (for files and directories).
void rememberPath(uint64_t device, uint64_t inode, const std::string& path);
std::optional<std::string> rememberedPath(uint64_t device, uint64_t inode);

// Breadth-first search for an entry of the volume `device` that `wanted` accepts (given its
// path and its directory entry, whose inode is the one the directory lists): first under
// `start`, then under each ancestor of it up to `top`, each subtree looked at once. Only
// directories are looked up on the way, so a search costs little more than listing the
// directories; an entry that names a mount point lists the covered directory's inode, so a
// test that accepts by inode checks the path before it takes it. Looks at no more than
// kFSSearchBound entries in all and does not cross into other volumes.
using EntryTest =
    std::function<bool(const std::string& path, const linuxsys::DirectoryEntry& entry)>;
std::optional<std::string> boundedSearch(const std::string& start, const std::string& top,
                                         uint64_t device, const EntryTest& wanted);

// The identity's current path, or a negative File Manager status (fnfErr, nsvErr).
struct PathResult {
    std::string path;
    OSErr error = noErr;
};
PathResult currentPath(const FileIdentity& identity);

// The File Manager status of a negative errno.
OSErr statusOfErrno(int error);

} // namespace carboncore
