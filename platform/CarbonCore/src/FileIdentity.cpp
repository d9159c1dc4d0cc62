// SPDX-License-Identifier: Apache-2.0
// File identities: the FSRef record, the remembered paths, and a moved file's current path
// (by its last path, its handle, or the search of its volume).
#include "FileIdentity.h"

#include "VolumeSearch.h"

#include <Linux/UniqueFd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace carboncore {

namespace {

// Marks records made by encodeRef; decodeRef rejects any other first word.
constexpr uint32_t kRefMagic = 0x51465231; // 'QFR1'
// Set when the handle fields hold a handle.
constexpr uint8_t kHasHandle = 0x01;
// Set when the identity was a directory when it was recorded.
constexpr uint8_t kWasDirectory = 0x02;

// Byte offsets of the record's fields (see Files.h).
constexpr size_t kFlagsAt = 4, kHandleLengthAt = 5, kHandleTypeAt = 8, kDeviceAt = 16,
                 kMountAt = 24, kInodeAt = 32, kHandleAt = 40;
// The handle bytes fill exactly the last kRefHandleBytes of the record.
static_assert(kHandleAt + kRefHandleBytes == sizeof(FSRef));

// memcpy reads and writes fields at any byte offset, in native byte order.
template <typename T> void put(FSRef* ref, size_t at, T value) {
    std::memcpy(ref->hidden + at, &value, sizeof value);
}
template <typename T> T get(const FSRef* ref, size_t at) {
    T value;
    std::memcpy(&value, ref->hidden + at, sizeof value);
    return value;
}

std::mutex pathsMutex;
// Last path seen for each (device, inode), guarded by pathsMutex; each call replaces the earlier
// path.
std::map<std::pair<uint64_t, uint64_t>, std::string> knownPaths;

} // namespace

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "/a/b" gives "/a", "/x" gives "/", and "x" gives ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

IdentityResult identityOfPath(const std::string& path) {
    IdentityResult result;
    struct stat status;
    // lstat does not follow a final link; the error is stored negated, as IdentityResult requires.
    if (::lstat(path.c_str(), &status) != 0) {
        result.error = -errno;
        return result;
    }
    FileIdentity& identity = result.identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.isDirectory = S_ISDIR(status.st_mode);
    // A handle longer than the record can hold is dropped but its mount id is kept. Without a
    // handle, statx supplies the mount id when it reports one; otherwise it stays 0.
    if (auto handle = linuxsys::handleOfPath(path)) {
        identity.mountId = handle->mountId;
        if (handle->bytes.size() <= kRefHandleBytes) identity.handle = std::move(*handle);
    } else {
        struct statx extended;
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &extended) == 0 &&
            (extended.stx_mask & STATX_MNT_ID))
            identity.mountId = extended.stx_mnt_id;
    }
    return result;
}

void encodeRef(const FileIdentity& identity, FSRef* ref) {
    // Zeroing first makes every unused byte 0, so two encodings of one identity are
    // byte-identical.
    std::memset(ref, 0, sizeof *ref);
    put<uint32_t>(ref, 0, kRefMagic);
    uint8_t flags = identity.isDirectory ? kWasDirectory : 0;
    if (identity.handle) {
        assert(identity.handle->bytes.size() <= kRefHandleBytes);
        flags |= kHasHandle;
        put<uint8_t>(ref, kHandleLengthAt, static_cast<uint8_t>(identity.handle->bytes.size()));
        put<int32_t>(ref, kHandleTypeAt, identity.handle->type);
        std::memcpy(ref->hidden + kHandleAt, identity.handle->bytes.data(),
                    identity.handle->bytes.size());
    }
    put<uint8_t>(ref, kFlagsAt, flags);
    put<uint64_t>(ref, kDeviceAt, identity.device);
    put<uint64_t>(ref, kMountAt, identity.mountId);
    put<uint64_t>(ref, kInodeAt, identity.inode);
}

std::optional<FileIdentity> decodeRef(const FSRef* ref) {
    if (get<uint32_t>(ref, 0) != kRefMagic) return std::nullopt;
    uint8_t flags = get<uint8_t>(ref, kFlagsAt);
    uint8_t handleLength = get<uint8_t>(ref, kHandleLengthAt);
    // Unknown flag bits, or a handle length larger than the record holds, mean the record was not
    // made here.
    if ((flags & ~(kHasHandle | kWasDirectory)) != 0 || handleLength > kRefHandleBytes)
        return std::nullopt;
    FileIdentity identity;
    identity.isDirectory = flags & kWasDirectory;
    identity.device = get<uint64_t>(ref, kDeviceAt);
    identity.mountId = get<uint64_t>(ref, kMountAt);
    identity.inode = get<uint64_t>(ref, kInodeAt);
    if (flags & kHasHandle) {
        linuxsys::FileHandle handle;
        handle.type = get<int32_t>(ref, kHandleTypeAt);
        // The decoded handle carries the record's mount id.
        handle.mountId = identity.mountId;
        handle.bytes.assign(ref->hidden + kHandleAt, ref->hidden + kHandleAt + handleLength);
        identity.handle = std::move(handle);
    }
    return identity;
}

bool pathNamesIdentity(const std::string& path, const FileIdentity& identity) {
    // A different handle means a different file. The same handle through the same mount settles it
    // without lstat; through another mount, device and inode decide.
    if (identity.handle) {
        auto handle = linuxsys::handleOfPath(path);
        if (!handle || handle->type != identity.handle->type ||
            handle->bytes != identity.handle->bytes)
            return false;
        // A handle names one file of its file system: through the mount the identity is known
        // by, which is a mount of its device, that is the whole identity.
        if (handle->mountId == identity.mountId) return true;
    }
    // Without a handle, or through another mount, device and inode must both match.
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && status.st_dev == identity.device &&
           status.st_ino == identity.inode;
}

std::optional<std::string> absolutePath(const std::string& path) {
    std::string trimmed = path;
    // Trailing slashes are dropped but "/" stays: "/a/b/" becomes "/a/b".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of('/');
    std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    char resolved[PATH_MAX];
    // ".", "..", an empty name and the root are resolved whole, so no dot component is kept
    // literally.
    if (name.empty() || name == "." || name == ".." || trimmed == "/") {
        if (!::realpath(trimmed.c_str(), resolved)) return std::nullopt;
        return std::string(resolved);
    }
    // Only the directory is resolved, so a final symlink stays itself. From /home/u, "../x/link"
    // becomes "/home/x/link".
    if (!::realpath(dir.c_str(), resolved)) return std::nullopt;
    return joinPath(resolved, name);
}

std::optional<linuxsys::MountEntry> mountOf(const linuxsys::MountTable& table, uint64_t device,
                                            uint64_t mountId) {
    std::optional<linuxsys::MountEntry> anyOfDevice;
    for (const auto& entry : table.entries) {
        if (entry.device() != device) continue;
        // The exact mount the identity was made through wins at once.
        if (entry.id == mountId) return entry;
        // Like mountPointsByDevice: the file system's whole root before a bind mount.
        if (!anyOfDevice || (anyOfDevice->root != "/" && entry.root == "/")) anyOfDevice = entry;
    }
    return anyOfDevice;
}

std::optional<linuxsys::MountEntry> mountOf(uint64_t device, uint64_t mountId) {
    // The mount table is read afresh on each call.
    auto table = linuxsys::currentMountTable();
    if (!table) return std::nullopt;
    return mountOf(*table, device, mountId);
}

void rememberPath(uint64_t device, uint64_t inode, const std::string& path) {
    std::lock_guard lock(pathsMutex);
    knownPaths[{device, inode}] = path;
}

std::optional<std::string> rememberedPath(uint64_t device, uint64_t inode) {
    std::lock_guard lock(pathsMutex);
    auto found = knownPaths.find({device, inode});
    if (found == knownPaths.end()) return std::nullopt;
    return found->second;
}

OSErr statusOfErrno(int error) {
    // Takes a negative errno: -ENOENT gives fnfErr, and any errno not listed gives ioErr.
    switch (-error) {
    case ENOENT:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EACCES:
    case EPERM:
        return permErr;
    case ENAMETOOLONG:
    case EINVAL:
        return bdNamErr;
    case ENOMEM:
        return memFullErr;
    default:
        return ioErr;
    }
}

PathResult currentPath(const FileIdentity& recorded) {
    // nsvErr when no mount of the device is in the current table.
    auto mount = mountOf(recorded.device, recorded.mountId);
    if (!mount) return {{}, nsvErr};
    // Known through a mount of its device as the table has it now.
    FileIdentity identity = recorded;
    // The current mount's id replaces the recorded one, so pathNamesIdentity's single-call handle
    // check applies even after a remount.
    identity.mountId = mount->id;
    std::optional<std::string> last = rememberedPath(identity.device, identity.inode);
    // This is the cheapest case: the remembered path still names the file.
    if (last && pathNamesIdentity(*last, identity)) return {*last, noErr};
    if (identity.handle) {
        linuxsys::UniqueFd mountFd(
            ::open(mount->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (mountFd) {
            linuxsys::UniqueFd file = linuxsys::openByHandle(mountFd.get(), *identity.handle);
            // ESTALE means the handle's file no longer exists, so there is no search. Other
            // failures fall through to the search.
            if (!file && errno == ESTALE) return {{}, fnfErr};
            if (file) {
                // A file opened by handle may come back without a connected path (the kernel
                // then gives "/" or a bare name): only a path that checks out is used.
                auto path = linuxsys::pathOfDescriptor(file.get());
                if (path && pathNamesIdentity(*path, identity)) {
                    // The path is remembered so the next call takes the fast path.
                    rememberPath(identity.device, identity.inode, *path);
                    return {*path, noErr};
                }
            }
        }
    }
    // The search starts in the last known directory and works outward, bounded by the mount point;
    // with no remembered path it starts at the mount point.
    std::string start = last ? parentOf(*last) : mount->mountPoint;
    auto found = searchVolume(
        {start, mount->mountPoint, identity.device},
        [&](const std::string& dir, const linuxsys::DirectoryEntryView& entry) {
            // Inode is compared first; only an equal inode costs a path check.
            return entry.inode == identity.inode &&
                   pathNamesIdentity(joinPath(dir, entry.name), identity);
        },
        searchDeadline());
    // fnfErr when the search returns nothing.
    if (!found) return {{}, fnfErr};
    rememberPath(identity.device, identity.inode, *found);
    return {*found, noErr};
}

} // namespace carboncore
