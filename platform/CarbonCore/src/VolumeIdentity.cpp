// SPDX-License-Identifier: Apache-2.0
// Volume identities through the volume probe (the file system's UUID and label on its block
// device) and the mount table.
#include "VolumeIdentity.h"

#include "FileIdentity.h"
#include "VolumeMount.h"

#include <Linux/VolumeProbe.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace carboncore {

namespace {

// False when the device cannot be opened (this process may not read it).
bool probeSuperblock(const std::string& devicePath, VolumeIdentity& identity) {
    auto contents = linuxsys::probeVolume(devicePath);
    if (!contents) return false;
    identity.uuid = std::move(contents->uuid);
    identity.label = std::move(contents->label);
    return true;
}

// UUID and label by mount id and device, for one generation of the mount table.
struct ProbeCache {
    std::mutex mutex;
    uint64_t generation = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<std::string, std::string>> byMount;
};

ProbeCache& probeCache() {
    static ProbeCache* instance = new ProbeCache; // outlives callers in exit handlers
    return *instance;
}

} // namespace

bool sameVolume(const VolumeIdentity& recorded, const VolumeIdentity& mounted) {
    if (!recorded.uuid.empty() && !mounted.uuid.empty()) return recorded.uuid == mounted.uuid;
    return recorded.source == mounted.source && recorded.fsType == mounted.fsType;
}

namespace {

// The identity, with what the probe says kept for the table's generation (nothing kept
// without a table).
VolumeIdentity identityInTable(const linuxsys::MountEntry& mount,
                               const linuxsys::MountTable* table) {
    VolumeIdentity identity{{}, {}, mount.source, mount.fsType, mount.mountPoint};
    if (!mount.source.starts_with("/dev/")) return identity;
    // Reading a superblock costs far more than the rest of a resolution; what it says of a
    // mounted volume is kept until the mount table changes.
    ProbeCache& cache = probeCache();
    std::lock_guard lock(cache.mutex);
    if (!table || table->generation != cache.generation) {
        cache.byMount.clear();
        cache.generation = table ? table->generation : 0;
    }
    auto key = std::make_pair(mount.id, static_cast<uint64_t>(mount.device()));
    auto known = cache.byMount.find(key);
    if (known != cache.byMount.end()) {
        identity.uuid = known->second.first;
        identity.label = known->second.second;
        return identity;
    }
    // A process that may not read the device asks the disk arbitration daemon, which read it:
    // so a user's record names the volume by UUID too, and finds it after it moved to another
    // device (a loop image attached again under another number).
    if (!probeSuperblock(mount.source, identity)) identity.uuid = volumeUuidOfDisk(mount.source);
    // Without a table to tie it to, the result is not kept.
    if (table) cache.byMount[key] = {identity.uuid, identity.label};
    return identity;
}

} // namespace

VolumeIdentity identityOfMount(const linuxsys::MountEntry& mount,
                               const linuxsys::MountTable& table) {
    return identityInTable(mount, &table);
}

VolumeIdentity identityOfMount(const linuxsys::MountEntry& mount) {
    if (!mount.source.starts_with("/dev/")) return identityInTable(mount, nullptr);
    auto table = linuxsys::currentMountTable();
    return identityInTable(mount, table.get());
}

std::string volumeUuidOfDevice(const std::string& source) {
    if (!source.starts_with("/dev/")) return {};
    VolumeIdentity identity;
    if (!probeSuperblock(source, identity)) return volumeUuidOfDisk(source);
    return identity.uuid;
}

namespace {

// Whether the mount's device is the one the record names by its mount source: the same name,
// or another name of the same block device (/dev/mapper/name and /dev/dm-0).
bool atRecordedSource(const VolumeIdentity& recorded, const linuxsys::MountEntry& entry) {
    if (entry.source == recorded.source) return true;
    struct stat status;
    return recorded.source.starts_with("/dev/") && ::stat(recorded.source.c_str(), &status) == 0 &&
           S_ISBLK(status.st_mode) && status.st_rdev == entry.device();
}

} // namespace

std::optional<linuxsys::MountEntry> findVolume(const linuxsys::MountTable& table,
                                               const VolumeIdentity& recorded, uint64_t device,
                                               uint64_t mountId) {
    auto same = mountOf(table, device, mountId);
    if (same && sameVolume(recorded, identityOfMount(*same, table))) return same;
    // The devices that carry the volume, each by its first mount (more mounts of one device
    // are one volume).
    std::vector<const linuxsys::MountEntry*> carriers;
    for (const auto& entry : table.entries) {
        // Cheap checks first: a UUID is only read from block devices, the others compare by
        // source and type.
        bool blockDevice = entry.source.starts_with("/dev/");
        if ((recorded.uuid.empty() || !blockDevice) &&
            (entry.source != recorded.source || entry.fsType != recorded.fsType))
            continue;
        // Without a UUID the record names its volume by source and type alone: the first.
        if (recorded.uuid.empty()) return entry;
        if (std::any_of(carriers.begin(), carriers.end(),
                        [&](const auto* known) { return known->device() == entry.device(); }))
            continue;
        if (sameVolume(recorded, identityOfMount(entry, table))) carriers.push_back(&entry);
    }
    if (carriers.empty()) return std::nullopt;
    if (carriers.size() > 1) {
        // One UUID on two mounted devices (an image and its copy): the recorded device, or none.
        const linuxsys::MountEntry* found = nullptr;
        for (const auto* entry : carriers)
            if (atRecordedSource(recorded, *entry)) {
                if (found) return std::nullopt;
                found = entry;
            }
        return found ? std::optional(*found) : std::nullopt;
    }
    const linuxsys::MountEntry& only = *carriers.front();
    // On another device than the recorded one, the volume moved (an image attached again under
    // another number), unless the recorded device still carries the UUID: then this is a copy,
    // and the recorded volume is not mounted.
    if (atRecordedSource(recorded, only) || volumeUuidOfDevice(recorded.source) != recorded.uuid)
        return only;
    return std::nullopt;
}

std::optional<linuxsys::MountEntry> findVolume(const VolumeIdentity& recorded, uint64_t device,
                                               uint64_t mountId) {
    auto table = linuxsys::currentMountTable();
    if (!table) return std::nullopt;
    return findVolume(*table, recorded, device, mountId);
}

} // namespace carboncore
