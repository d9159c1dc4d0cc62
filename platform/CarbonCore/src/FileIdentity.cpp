// File identities: the FSRef record, the remembered paths and the search that finds a moved
// file again.
#include "FileIdentity.h"

#include <Linux/Directory.h>
#include <Linux/UniqueFd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace carboncore {

namespace {

constexpr uint32_t kRefMagic = 0x51465231; // 'QFR1'
constexpr uint8_t kHasHandle = 0x01;
constexpr uint8_t kWasDirectory = 0x02;

// Byte offsets of the record's fields (see Files.h).
constexpr size_t kFlagsAt = 4, kHandleLengthAt = 5, kHandleTypeAt = 8, kDeviceAt = 16,
                 kMountAt = 24, kInodeAt = 32, kHandleAt = 40;
static_assert(kHandleAt + kRefHandleBytes == sizeof(FSRef));

template <typename T> void put(FSRef* ref, size_t at, T value) {
    std::memcpy(ref->hidden + at, &value, sizeof value);
}
template <typename T> T get(const FSRef* ref, size_t at) {
    T value;
    std::memcpy(&value, ref->hidden + at, sizeof value);
    return value;
}

std::mutex pathsMutex;
std::map<std::pair<uint64_t, uint64_t>, std::string> knownPaths;

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool isUnder(const std::string& path, const std::string& top) {
    if (top == "/") return true;
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
}

} // namespace

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

IdentityResult identityOfPath(const std::string& path) {
    IdentityResult result;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        result.error = -errno;
        return result;
    }
    FileIdentity& identity = result.identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.isDirectory = S_ISDIR(status.st_mode);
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
        handle.mountId = identity.mountId;
        handle.bytes.assign(ref->hidden + kHandleAt, ref->hidden + kHandleAt + handleLength);
        identity.handle = std::move(handle);
    }
    return identity;
}

bool pathNamesIdentity(const std::string& path, const FileIdentity& identity) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (status.st_dev != identity.device || status.st_ino != identity.inode) return false;
    if (!identity.handle) return true;
    auto handle = linuxsys::handleOfPath(path);
    return handle && handle->type == identity.handle->type &&
           handle->bytes == identity.handle->bytes;
}

std::optional<std::string> absolutePath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of('/');
    std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || trimmed == "/") {
        if (!::realpath(trimmed.c_str(), resolved)) return std::nullopt;
        return std::string(resolved);
    }
    if (!::realpath(dir.c_str(), resolved)) return std::nullopt;
    return join(resolved, name);
}

std::optional<linuxsys::MountEntry> mountOf(uint64_t device, uint64_t mountId) {
    auto table = linuxsys::currentMountTable();
    if (!table) return std::nullopt;
    std::optional<linuxsys::MountEntry> anyOfDevice;
    for (const auto& entry : table->entries) {
        if (entry.device() != device) continue;
        if (entry.id == mountId) return entry;
        // Like mountPointsByDevice: the file system's whole root before a bind mount.
        if (!anyOfDevice || (anyOfDevice->root != "/" && entry.root == "/")) anyOfDevice = entry;
    }
    return anyOfDevice;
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

std::optional<std::string> boundedSearch(const std::string& start, const std::string& top,
                                         uint64_t device, const EntryTest& wanted) {
    size_t budget = kFSSearchBound;
    std::set<uint64_t> searched; // directories (by inode) whose subtrees were looked at
    // An overlay may list inodes other than those its files show: there every entry is
    // looked up.
    struct statfs volume;
    bool listedInodesDiffer =
        ::statfs(start.c_str(), &volume) != 0 || volume.f_type == OVERLAYFS_SUPER_MAGIC;
    std::string from = start;
    while (true) {
        struct stat fromStatus;
        if (::lstat(from.c_str(), &fromStatus) == 0 && fromStatus.st_dev == device &&
            S_ISDIR(fromStatus.st_mode)) {
            std::deque<std::string> queue{from};
            searched.insert(fromStatus.st_ino);
            while (!queue.empty()) {
                std::string dir = std::move(queue.front());
                queue.pop_front();
                linuxsys::UniqueFd fd(
                    ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                auto entries = linuxsys::readDirectory(std::move(fd));
                if (!entries) continue;
                for (auto& entry : *entries) {
                    if (budget == 0) return std::nullopt;
                    --budget;
                    std::string path = join(dir, entry.name);
                    if (listedInodesDiffer) {
                        struct stat status;
                        if (::lstat(path.c_str(), &status) != 0) continue;
                        entry.inode = status.st_ino;
                    }
                    if (wanted(path, entry)) return path;
                    if (!entry.isDirectory()) continue;
                    struct stat status;
                    if (::lstat(path.c_str(), &status) == 0 && status.st_dev == device &&
                        searched.insert(status.st_ino).second)
                        queue.push_back(std::move(path));
                }
            }
        }
        if (from == top || !isUnder(from, top) || from == "/") return std::nullopt;
        from = parentOf(from);
    }
}

OSErr statusOfErrno(int error) {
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

PathResult currentPath(const FileIdentity& identity) {
    auto mount = mountOf(identity.device, identity.mountId);
    if (!mount) return {{}, nsvErr};
    if (identity.handle) {
        linuxsys::UniqueFd mountFd(
            ::open(mount->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (mountFd) {
            linuxsys::UniqueFd file = linuxsys::openByHandle(mountFd.get(), *identity.handle);
            if (!file && errno == ESTALE) return {{}, fnfErr};
            if (file) {
                // A file opened by handle may come back without a connected path (the kernel
                // then gives "/" or a bare name): only a path that checks out is used.
                auto path = linuxsys::pathOfDescriptor(file.get());
                if (path && pathNamesIdentity(*path, identity)) {
                    rememberPath(identity.device, identity.inode, *path);
                    return {*path, noErr};
                }
            }
        }
    }
    std::optional<std::string> last = rememberedPath(identity.device, identity.inode);
    if (last && pathNamesIdentity(*last, identity)) return {*last, noErr};
    std::string start = last ? parentOf(*last) : mount->mountPoint;
    if (!isUnder(start, mount->mountPoint)) start = mount->mountPoint;
    auto found =
        boundedSearch(start, mount->mountPoint, identity.device,
                      [&](const std::string& path, const linuxsys::DirectoryEntry& entry) {
                          return entry.inode == identity.inode && pathNamesIdentity(path, identity);
                      });
    if (!found) return {{}, fnfErr};
    rememberPath(identity.device, identity.inode, *found);
    return {*found, noErr};
}

} // namespace carboncore
