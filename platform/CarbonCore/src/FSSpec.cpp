// SPDX-License-Identifier: Apache-2.0
// FSSpecs: volume reference numbers, directory ids and Str63 names of this system's files, and
// the calls between them and FSRefs.
#include "FileIdentity.h"
#include "VolumeSearch.h"

#include <Linux/Directory.h>
#include <Linux/UniqueFd.h>
#include <Linux/Utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

using namespace carboncore;

namespace {

// A Str63 holds its length in name[0], so at most 63 name bytes follow it.
constexpr size_t kNameBytes = 63;
// The longest tail kept after a name is shortened; a longer one is cut with the rest of the name.
constexpr size_t kLongestExtension = 15; // the '.' included

std::mutex volumesMutex;
// Each volume number handed out, mapped to its device. It is guarded by volumesMutex, and entries
// are overwritten but never erased.
std::map<FSVolumeRefNum, uint64_t> volumeDevices; // the numbers given out, by device

bool deviceMounted(uint64_t device) {
    return mountOf(device, 0).has_value();
}

// The volume's number, given on first meeting. When all are taken, those whose volume is no
// longer mounted are given out again.
std::optional<FSVolumeRefNum> volumeRefNumOf(uint64_t device) {
    // The lookup and the claiming of a slot happen under one lock, so two callers meeting the same
    // new device get the same number.
    std::lock_guard lock(volumesMutex);
    for (const auto& [number, known] : volumeDevices)
        if (known == device) return number;
    // Pass 0 takes only numbers never given, from -1 down to INT16_MIN. Pass 1 takes the first
    // number whose device is no longer in the mount table, which reads the table once per slot.
    for (int pass = 0; pass < 2; ++pass) {
        for (int number = -1; number >= INT16_MIN; --number) {
            auto slot = static_cast<FSVolumeRefNum>(number);
            auto taken = volumeDevices.find(slot);
            if (taken == volumeDevices.end()) {
                volumeDevices[slot] = device;
                return slot;
            }
            if (pass == 1 && !deviceMounted(taken->second)) {
                taken->second = device;
                return slot;
            }
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> deviceOfVolume(FSVolumeRefNum number) {
    std::lock_guard lock(volumesMutex);
    auto found = volumeDevices.find(number);
    if (found == volumeDevices.end()) return std::nullopt;
    return found->second;
}

std::string lastComponent(const std::string& path) {
    // The root keeps "/" as its name; otherwise the text after the last slash is used, so
    // "/mnt/vol" gives "vol".
    if (path == "/") return "/";
    return path.substr(path.find_last_of('/') + 1);
}

// The id of a directory that is not a volume's root (see Files.h).
SInt32 idOfInode(uint64_t inode) {
    // An inode from 3 to 0x7fffffff is its own id. Others, including small ones like 2, fold into
    // values with the top bit set, which are negative ids. Folded ids can repeat, so callers
    // recheck a match by lstat.
    if (inode >= 3 && inode <= 0x7fffffff) return static_cast<SInt32>(inode);
    uint64_t folded = inode ^ (inode >> 31) ^ (inode >> 62);
    return static_cast<SInt32>(static_cast<uint32_t>(0x80000000u | (folded & 0x7fffffff)));
}

// The name as an FSSpec holds it: itself when it fits in 63 bytes, else shortened.
std::string specName(const std::string& name, uint64_t inode) {
    // Example: a 70-byte "…report.txt" with inode 0x1A2B gives id "#1A2B" (5 bytes) and extension
    // ".txt" (4 bytes). That leaves room = 63 - 5 - 4 = 54 bytes for the UTF-8-safe lead, so the
    // result is at most 63 bytes.
    if (name.size() <= kNameBytes) return name;
    char id[24];
    std::snprintf(id, sizeof id, "#%llX", static_cast<unsigned long long>(inode));
    std::string extension;
    size_t dot = name.find_last_of('.');
    // dot > 0 keeps a leading-dot name from being treated as all extension. The tail is kept only
    // if it is at most 15 bytes, dot included.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kLongestExtension)
        extension = name.substr(dot);
    char lead[kNameBytes + 1];
    size_t room = kNameBytes - std::strlen(id) - extension.size();
    size_t kept = linuxsys::copyUtf8(lead, room + 1, name);
    return std::string(lead, kept) + id + extension;
}

struct Located {
    std::string path;
    OSErr error = noErr;
};

// The path of the directory `id` on the volume mounted at mountPoint.
Located directoryPath(const linuxsys::MountEntry& mount, SInt32 id) {
    // The root id maps to the mount point. The root's parent id and 0 name no directory on the
    // volume.
    if (id == fsRtDirID) return {mount.mountPoint};
    if (id == fsRtParID || id == 0) return {{}, dirNFErr};
    uint64_t device = mount.device();
    // The directory's own status: a mount point lists the inode of the directory it covers.
    auto isWanted = [&](const std::string& path) {
        struct stat status;
        return ::lstat(path.c_str(), &status) == 0 && status.st_dev == device &&
               S_ISDIR(status.st_mode) && idOfInode(status.st_ino) == id;
    };
    // Only a positive id can be a raw inode, and remembered paths are keyed by inode. A folded id
    // therefore goes straight to the search.
    if (id > 0) {
        auto last = rememberedPath(device, static_cast<uint64_t>(id));
        if (last && isWanted(*last)) return {*last};
    }
    // The search starts at the mount point and stays on this device until searchDeadline. The
    // entry's type and inode are compared before any lstat.
    auto found = searchVolume(
        {mount.mountPoint, mount.mountPoint, device},
        [&](const std::string& dir, const linuxsys::DirectoryEntryView& entry) {
            return entry.type == DT_DIR && idOfInode(entry.inode) == id &&
                   isWanted(joinPath(dir, entry.name));
        },
        searchDeadline());
    if (!found) return {{}, dirNFErr};
    return {*found};
}

} // namespace

// Only fsSpec and parentRef are produced. Asking for any catalog info, or passing catalogInfo or
// outName, gives paramErr.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       struct FSCatalogInfo* catalogInfo, struct HFSUniStr255* outName,
                       FSSpec* fsSpec, FSRef* parentRef) {
    if (!ref || whichInfo != kFSCatInfoNone || catalogInfo || outName) return paramErr;
    auto identity = decodeRef(ref);
    if (!identity) return paramErr;
    PathResult found = currentPath(*identity);
    if (found.error != noErr) return found.error;
    // The mount tells whether the path is the volume's root; nsvErr means the device is no longer
    // in the table.
    auto mount = mountOf(identity->device, identity->mountId);
    if (!mount) return nsvErr;
    std::string parent = parentOf(found.path);
    if (parentRef) {
        IdentityResult parentIdentity = identityOfPath(parent);
        if (parentIdentity.error != 0) return statusOfErrno(parentIdentity.error);
        encodeRef(parentIdentity.identity, parentRef);
        // The parent is remembered, like any path an FSRef is made from, so currentPath finds it
        // first.
        rememberPath(parentIdentity.identity.device, parentIdentity.identity.inode, parent);
    }
    if (!fsSpec) return noErr;
    auto volume = volumeRefNumOf(identity->device);
    if (!volume) return nsvErr;
    SInt32 parID;
    std::string name;
    // For the volume root, parID is fsRtParID and the name is the mount point's last component,
    // which is not shortened.
    if (found.path == mount->mountPoint) {
        parID = fsRtParID;
        name = lastComponent(found.path);
    } else {
        struct stat status;
        if (::lstat(parent.c_str(), &status) != 0) return statusOfErrno(-errno);
        // A directory directly under the mount point is fsRtDirID, not its inode's id, which
        // directoryPath maps back to the mount point.
        parID =
            parent == mount->mountPoint ? static_cast<SInt32>(fsRtDirID) : idOfInode(status.st_ino);
        // Keyed by the parent's raw inode, so directoryPath's remembered-path lookup for a
        // positive id finds it.
        rememberPath(status.st_dev, status.st_ino, parent);
        // The file's own inode is used for shortening, which FSpMakeFSRef recomputes when it
        // matches a shortened name.
        name = specName(lastComponent(found.path), identity->inode);
    }
    FSSpec fileSpec{};
    fileSpec.vRefNum = *volume;
    fileSpec.parID = parID;
    fileSpec.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(fileSpec.name + 1, name.data(), name.size());
    *fsSpec = fileSpec;
    return noErr;
}

// The volume number, parID and name are turned back into a path, and an FSRef is made from it as
// FSPathMakeRef does.
OSErr FSpMakeFSRef(const FSSpec* fileSpec, FSRef* ref) {
    if (!fileSpec || !ref) return paramErr;
    size_t length = fileSpec->name[0];
    if (length > kNameBytes) return paramErr;
    std::string name(reinterpret_cast<const char*>(fileSpec->name + 1), length);
    // An embedded NUL cannot be part of a file name on this system.
    if (name.find('\0') != std::string::npos) return bdNamErr;
    auto device = deviceOfVolume(fileSpec->vRefNum);
    if (!device) return nsvErr;
    // Mount id 0 takes the device's first mount that shows the whole file system, else its first
    // mount.
    auto mount = mountOf(*device, 0);
    if (!mount) return nsvErr;

    std::string path;
    if (fileSpec->parID == fsRtParID) {
        // Under fsRtParID, an empty name or the mount point's last component names the root
        // itself.
        if (!name.empty() && name != lastComponent(mount->mountPoint)) return fnfErr;
        path = mount->mountPoint;
    } else {
        // The name must be a single component inside the directory.
        if (name.find('/') != std::string::npos || name == "." || name == "..") return bdNamErr;
        Located dir = directoryPath(*mount, fileSpec->parID);
        if (dir.error != noErr) return dir.error;
        // An empty name names the directory itself.
        path = name.empty() ? dir.path : joinPath(dir.path, name);
        struct stat status;
        // Only ENOENT leads to the scan, since a shortened name does not exist as given.
        if (!name.empty() && ::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) return statusOfErrno(-errno);
            // A shortened name: the entry whose shortened name it is.
            path.clear();
            linuxsys::UniqueFd fd(
                ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            auto entries = linuxsys::readDirectory(std::move(fd));
            if (!entries) return statusOfErrno(-errno);
            for (const auto& entry : *entries) {
                // Only names longer than 63 bytes are ever shortened, so shorter entries need no
                // lstat.
                if (entry.name.size() <= kNameBytes) continue;
                std::string candidate = joinPath(dir.path, entry.name);
                if (::lstat(candidate.c_str(), &status) == 0 &&
                    specName(entry.name, status.st_ino) == name) {
                    path = candidate;
                    break;
                }
            }
            // No entry of the directory shortens to this name.
            if (path.empty()) return fnfErr;
        }
    }
    IdentityResult made = identityOfPath(path);
    if (made.error != 0) return statusOfErrno(made.error);
    encodeRef(made.identity, ref);
    rememberPath(made.identity.device, made.identity.inode, path);
    return noErr;
}
