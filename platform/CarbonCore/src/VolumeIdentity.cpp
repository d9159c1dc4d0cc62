// Volume identities through libblkid (the file system's UUID and label on its block device)
// and the mount table.
#include "VolumeIdentity.h"

#include "FileIdentity.h"

#include <blkid/blkid.h>

#include <memory>

namespace carboncore {

namespace {

struct ProbeFree {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

void probeSuperblock(const std::string& devicePath, VolumeIdentity& identity) {
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeFree> probe(
        blkid_new_probe_from_filename(devicePath.c_str()));
    if (!probe) return; // not a device this process may read: source and type name it
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe.get()) != 0) return;
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) == 0 && value)
        identity.uuid = value;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, nullptr) == 0 && value)
        identity.label = value;
}

} // namespace

bool sameVolume(const VolumeIdentity& recorded, const VolumeIdentity& mounted) {
    if (!recorded.uuid.empty() && !mounted.uuid.empty()) return recorded.uuid == mounted.uuid;
    return recorded.source == mounted.source && recorded.fsType == mounted.fsType;
}

VolumeIdentity identityOfMount(const linuxsys::MountEntry& mount) {
    VolumeIdentity identity{{}, {}, mount.source, mount.fsType, mount.mountPoint};
    if (mount.source.starts_with("/dev/")) probeSuperblock(mount.source, identity);
    return identity;
}

std::optional<linuxsys::MountEntry> findVolume(const VolumeIdentity& recorded, uint64_t device,
                                               uint64_t mountId) {
    auto same = mountOf(device, mountId);
    if (same && sameVolume(recorded, identityOfMount(*same))) return same;
    auto table = linuxsys::readMountInfo();
    if (!table) return std::nullopt;
    for (const auto& entry : *table) {
        // Cheap checks first: a UUID is only read from block devices, the others compare by
        // source and type.
        bool blockDevice = entry.source.starts_with("/dev/");
        if ((recorded.uuid.empty() || !blockDevice) &&
            (entry.source != recorded.source || entry.fsType != recorded.fsType))
            continue;
        if (sameVolume(recorded, identityOfMount(entry))) return entry;
    }
    return std::nullopt;
}

} // namespace carboncore
