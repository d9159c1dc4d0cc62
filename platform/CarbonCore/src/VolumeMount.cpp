// SPDX-License-Identifier: Apache-2.0
// The recorded volume mounted through the disk arbitration daemon, a volume's UUID asked of
// it, and the candidates of a match on the other local volumes.
#include "VolumeMount.h"

#include "FileIdentity.h"
#include "VolumeSearch.h"

#include <CarbonCore/Aliases.h>
#include <DiskArbitration/DiskArbitration.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace carboncore {

namespace {

// Room for any UUID libblkid prints (36 characters for ext4 and xfs, fewer for vfat).
constexpr size_t kVolumeUuidBytes = 128;

// The daemon's name of the disk at a device path: the kernel's (/dev/mapper/name is dm-N); ""
// for no device path, or one that is not there.
std::string diskNameOf(const std::string& source) {
    if (!source.starts_with("/dev/")) return {};
    std::error_code error;
    std::string disk = std::filesystem::canonical(source, error).filename().string();
    return error ? std::string() : disk;
}

bool isLocalVolume(const linuxsys::MountEntry& entry) {
    if (entry.root != "/" || linuxsys::isNetworkFileSystem(entry.fsType)) return false;
    return entry.source.starts_with("/dev/") || entry.fsType == "tmpfs";
}

bool isDirectory(const std::string& path, uint64_t device) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_dev == device;
}

// path, recorded under the mount point `from`, under `to` instead; nothing when it was not
// under `from`, or was the volume's root (another volume's root is no copy of it).
std::optional<std::filesystem::path>
underOtherMount(const std::string& path, const std::string& from, const std::string& to) {
    auto inVolume = std::filesystem::path(path).lexically_relative(from);
    if (inVolume.empty() || inVolume == "." || *inVolume.begin() == "..") return std::nullopt;
    return (std::filesystem::path(to) / inVolume).lexically_normal();
}

} // namespace

std::optional<linuxsys::MountEntry> mountRecordedVolume(unsigned long rules,
                                                        const VolumeIdentity& recorded,
                                                        uint64_t device, uint64_t mountId) {
    // kARMNoUI needs nothing here: the daemon decides by its own rules and never asks anyone.
    if (!(rules & kARMMountVol) || recorded.uuid.empty()) return std::nullopt;
    // More than one disk may carry the UUID (an image and its copy): the daemon then mounts
    // the recorded device when it is one of them, and refuses (EEXIST) when it is not.
    std::string recordedDisk = diskNameOf(recorded.source);
    if (DiskArbRequestMountVolume_auto(recorded.uuid.c_str(), recordedDisk.c_str(),
                                       kVolumeMountTimeoutMs) != 0)
        return std::nullopt;
    return findVolume(recorded, device, mountId);
}

std::string volumeUuidOfDisk(const std::string& source) {
    std::string disk = diskNameOf(source);
    if (disk.empty()) return {};
    char uuid[kVolumeUuidBytes];
    if (DiskArbCopyVolumeUUID_auto(disk.c_str(), uuid, sizeof uuid, kVolumeUuidTimeoutMs) != 0)
        return {};
    return uuid;
}

void offerOnOtherVolumes(const AliasFields& recorded, unsigned long rules,
                         std::optional<uint64_t> searched, const OfferPath& offer) {
    auto table = linuxsys::currentMountTable();
    if (!table) return;
    std::set<uint64_t> seen;
    if (searched) seen.insert(*searched);
    for (const auto& volume : table->entries) {
        if (!isLocalVolume(volume) || !seen.insert(volume.device()).second) continue;
        auto path = underOtherMount(recorded.path, recorded.mountPoint, volume.mountPoint);
        if (!path) continue;
        if (!offer(path->string())) return;
        if (!(rules & (kARMSearch | kARMSearchMore)) || recorded.names.empty()) continue;
        std::string parent = path->parent_path().string();
        if (!isDirectory(parent, volume.device())) {
            if (!(rules & kARMSearchMore)) continue;
            parent = volume.mountPoint;
        }
        std::string top = (rules & kARMSearchMore) ? volume.mountPoint : parent;
        const std::string& name = recorded.names.front();
        bool more = true;
        // The test never accepts: it offers every entry of the name until no more are wanted.
        searchVolume(
            {parent, top, volume.device()},
            [&](const std::string& dir, const linuxsys::DirectoryEntryView& entry) {
                if (!more) return true;
                if (cutNameIs(entry.name, name)) more = offer(joinPath(dir, entry.name));
                return !more;
            },
            searchDeadline());
        if (!more) return;
    }
}

} // namespace carboncore
