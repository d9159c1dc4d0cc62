// What a disk holds, read by libblkid: file system type, label and UUID, partition type or
// scheme.
#include "Probe.h"
#include <blkid/blkid.h>

namespace diskarb {
namespace {

// Returns one value the probe found, or "" when the name is absent or the lookup fails.
std::string lookup(blkid_probe probe, const char* name) {
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &value, &length) != 0 || !value) return {};
    // The reported length can count a terminating NUL, so trailing NULs are trimmed: "ext4" with
    // length 5 becomes "ext4".
    std::string s(value, length);
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

} // namespace

Contents probeContents(const std::string& devicePath) {
    Contents contents;
    blkid_probe probe = blkid_new_probe_from_filename(devicePath.c_str());
    // A device that cannot be opened gives all-empty contents.
    if (!probe) return contents;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe,
                                      BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(probe, 1);
    blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
    // Only a single unambiguous result fills the fields; nothing found, an ambiguous result or an
    // error leaves them all "".
    if (blkid_do_safeprobe(probe) == 0) {
        contents.fsType = lookup(probe, "TYPE");
        contents.fsName = lookup(probe, "LABEL");
        contents.volumeUuid = lookup(probe, "UUID");
        contents.ioContent = lookup(probe, "PART_ENTRY_TYPE");
        // A whole disk has no partition entry, so its partition table's scheme is taken instead.
        if (contents.ioContent.empty()) contents.ioContent = lookup(probe, "PTTYPE");
    }
    blkid_free_probe(probe);
    return contents;
}

} // namespace diskarb
