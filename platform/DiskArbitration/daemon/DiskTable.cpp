// SPDX-License-Identifier: Apache-2.0
// The disk table: sysfs, uevents and the mount table turned into disks and notifications.
#include "DiskTable.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/MountInfo.h>
#include <ctime>

namespace diskarb {
namespace {

// Seconds since 1 January 2001, the epoch of CFAbsoluteTime.
double absoluteTimeNow() {
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01. A Unix time of 978307260.5
    // therefore gives 60.5.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - 978307200) + now.tv_nsec / 1e9;
}

} // namespace

DiskTable::DiskTable(std::string sysfsRoot, std::string mountinfo, Broadcast broadcast,
                     DeviceReader read, bool readsHints)
    : sysfsRoot_(std::move(sysfsRoot)), mountinfo_(std::move(mountinfo)),
      broadcast_(std::move(broadcast)), read_(std::move(read)), readsHints_(readsHints) {}

// Only disks with media pass. Facts are read only when the caller wants them or hints are in use.
// An ignore hint hides the disk entirely, and the system hints override sysfs's removable flag.
std::optional<BlockDevice> DiskTable::readDisk(const std::string& id, DeviceFacts* facts) const {
    std::optional<BlockDevice> device = linuxsys::readBlockDevice(sysfsRoot_, id);
    if (!device || !linuxsys::isDiskWithMedia(*device)) return std::nullopt;
    if (!facts && !readsHints_) return device;
    DeviceFacts read = read_(id);
    if (read.hints.ignore) return std::nullopt;
    if (read.hints.system) device->removable = false;
    if (read.hints.notSystem) device->removable = true;
    if (facts) *facts = std::move(read);
    return device;
}

// This always uses the volume probe, even when udev is the device source.
linuxsys::VolumeContents DiskTable::contentsOf(const std::string& id) const {
    return probedFacts(id).contents;
}

// A table that cannot be read (no descriptors left, a read cut short) says nothing about what
// is mounted: keeping the last good one stops every disk from being announced as unmounted.
bool DiskTable::readMounts() {
    auto table = linuxsys::readMountInfo(mountinfo_);
    // On failure mounts_ keeps the previous map.
    if (!table) return false;
    mounts_ = linuxsys::mountPointsByDevice(*table);
    return true;
}

// The pointer is valid only until disks_ changes: any refresh may erase or insert entries.
DiskTable::Disk* DiskTable::find(const std::string& id) {
    auto it = disks_.find(id);
    return it == disks_.end() ? nullptr : &it->second;
}

// This is the synchronous form of unmountedToProbe plus takeProbed: it probes each listed disk on
// the calling thread.
bool DiskTable::probeUnmountedAgain() {
    auto now = std::chrono::steady_clock::now();
    if (now - lastProbeOfUnmounted_ < kProbeUnmountedInterval) return false;
    for (const std::string& id : unmountedToProbe())
        takeProbed(id, contentsOf(id));
    return true;
}

std::vector<std::string> DiskTable::unmountedToProbe() {
    auto now = std::chrono::steady_clock::now();
    if (now - lastProbeOfUnmounted_ < kProbeUnmountedInterval) return {};
    // The time is stamped before the list is built, so a second call within the interval gets an
    // empty list.
    lastProbeOfUnmounted_ = now;
    // udev's event of a disk attached a moment ago may still be to come.
    if (readsHints_) refreshAll();
    std::vector<std::string> ids;
    for (auto& [name, disk] : disks_)
        if (!disk.ejecting && disk.mountpoint.empty()) ids.push_back(name);
    return ids;
}

// This re-checks the disk, because it may have been mounted, marked ejecting or removed while the
// probe ran; in each of those cases the result is dropped.
void DiskTable::takeProbed(const std::string& id, const linuxsys::VolumeContents& contents) {
    auto found = disks_.find(id);
    if (found != disks_.end() && !found->second.ejecting && found->second.mountpoint.empty())
        found->second.contents = contents;
}

std::vector<OperationWorld::Disk> DiskTable::facts() const {
    std::vector<OperationWorld::Disk> facts;
    for (auto& [name, disk] : disks_)
        facts.push_back({name, disk.device.wholeDisk, disk.device.whole, !disk.mountpoint.empty(),
                         disk.ejecting, disk.contents.uuid});
    return facts;
}

// A whole disk is non-leaf when any known disk names it as its wholeDisk. A blank stick with no
// table, no file system and no partitions is flagged unrecognizable.
uint32_t DiskTable::appearedFlags(const Disk& disk) const {
    const BlockDevice& d = disk.device;
    uint32_t flags = 0;
    if (d.readOnly) flags |= kDiskArbDiskAppearedLockedMask;
    if (d.isLoop() || d.removable) flags |= kDiskArbDiskAppearedEjectableMask;
    if (d.whole) flags |= kDiskArbDiskAppearedWholeDiskMask;
    bool hasPartitions = false;
    for (auto& [name, other] : disks_)
        if (!other.device.whole && other.device.wholeDisk == d.id) hasPartitions = true;
    if (hasPartitions) flags |= kDiskArbDiskAppearedNonLeafDiskMask;
    if (disk.contents.fsType.empty() && disk.contents.partitioning.empty() && !hasPartitions)
        flags |= kDiskArbDiskAppearedUnrecognizableFormat;
    return flags;
}

DiskAppeared DiskTable::appeared(const Disk& disk) const {
    return DiskAppeared{
        disk.device.id,         appearedFlags(disk), disk.mountpoint,   disk.contents.partitioning,
        disk.device.devicePath, disk.sequenceNumber, disk.timeAppeared, disk.contents.fsType,
        disk.contents.label};
}

// After the listed devices are refreshed, any known disk that readDisk now rejects is refreshed
// once more, so that it is erased and, if due, announced as gone.
void DiskTable::refreshAll() {
    for (const std::string& name : linuxsys::listBlockDevices(sysfsRoot_))
        refresh(name);
    std::vector<std::string> gone;
    for (auto& [name, disk] : disks_)
        if (!readDisk(name)) gone.push_back(name);
    for (const std::string& name : gone)
        refresh(name);
}

void DiskTable::refresh(const std::string& id) {
    DeviceFacts facts;
    auto known = disks_.find(id);
    // Facts are read for a new disk always, and for a known one only when hints come from udev.
    bool factsRead = known == disks_.end() || readsHints_;
    std::optional<BlockDevice> device = readDisk(id, factsRead ? &facts : nullptr);
    // A loop device being ejected that still has the same backing file is left as it is until the
    // detach shows in sysfs.
    if (known != disks_.end() && device && known->second.ejecting &&
        device->backingFile == known->second.device.backingFile)
        return; // still being detached
    // A loop device now backed by another file counts as the old disk gone. It is erased here and
    // then added below as a new disk.
    if (known != disks_.end() &&
        (!device || device->backingFile != known->second.device.backingFile)) {
        // While ejecting or actedOn is set, the operation in progress owns the notification, so
        // none is sent here.
        bool announce = !known->second.ejecting && !known->second.actedOn;
        disks_.erase(known);
        // Gone without an eject through us (detached, unplugged): say it is gone.
        if (announce) broadcast_(encode(EjectPostNotify{id, 0, 0}));
        known = disks_.end();
    }
    if (!device) return;
    if (known != disks_.end()) {
        known->second.device = *device;
        if (readsHints_) { // udev's values change with its events (after mkfs, too)
            known->second.contents = std::move(facts.contents);
            known->second.autoMount = facts.hints.autoMount;
        }
        return;
    }
    Disk disk;
    disk.device = *device;
    // This path is reached for a loop device taken by another file, where factsRead was false.
    if (!factsRead) facts = read_(id); // another file behind a known loop device
    disk.contents = std::move(facts.contents);
    disk.autoMount = facts.hints.autoMount;
    // The mount table is re-read so that a disk already mounted when it appears is announced with
    // its mount point.
    readMounts();
    if (auto m = mounts_.find(device->number); m != mounts_.end()) disk.mountpoint = m->second;
    disk.sequenceNumber = nextSequence_++;
    disk.timeAppeared = absoluteTimeNow();
    auto& stored = disks_[id] = std::move(disk);
    broadcast_(encode(appeared(stored)));
}

void DiskTable::onUevent(const std::map<std::string, std::string>& keys) {
    auto key = [&](const char* name) {
        auto it = keys.find(name);
        return it == keys.end() ? std::string() : it->second;
    };
    if (key("SUBSYSTEM") != "block") return;
    std::string name = key("DEVNAME");
    // Without DEVNAME, the last part of DEVPATH is used. With no '/' at all, rfind gives npos, and
    // npos + 1 wraps to 0, so the whole DEVPATH is taken.
    if (name.empty()) name = key("DEVPATH").substr(key("DEVPATH").rfind('/') + 1);
    refresh(name);
    // A whole disk's change may come with or without events of its partitions.
    std::vector<std::string> partitions;
    for (auto& [other, disk] : disks_)
        if (!disk.device.whole && disk.device.wholeDisk == name) partitions.push_back(other);
    for (const std::string& partition : partitions)
        refresh(partition);
    // On add or change, unknown devices whose names start with this one are refreshed too. A
    // change of sdb then picks up a new sdb1 before its own event arrives.
    if (key("ACTION") == "change" || key("ACTION") == "add") {
        for (const std::string& other : linuxsys::listBlockDevices(sysfsRoot_))
            if (other != name && other.rfind(name, 0) == 0 && !disks_.count(other)) refresh(other);
    }
}

bool DiskTable::updateMountpoints() {
    // If the mount table cannot be read, nothing changes and false is returned.
    if (!readMounts()) return false;
    for (auto& [name, disk] : disks_) {
        auto m = mounts_.find(disk.device.number);
        std::string now = m == mounts_.end() ? "" : m->second;
        if (now == disk.mountpoint) continue;
        bool wasMounted = !disk.mountpoint.empty();
        disk.mountpoint = now;
        // Mounted or unmounted by someone else.
        if (now.empty() && wasMounted) {
            if (!disk.actedOn) broadcast_(encode(UnmountPostNotify{name, 0, 0}));
        } else if (!now.empty()) {
            // A newly mounted disk is probed again, and its appearance is re-sent with the mount
            // point, unless an operation of ours is underway on it.
            disk.contents = contentsOf(name);
            if (!disk.actedOn) broadcast_(encode(appeared(disk)));
        }
    }
    return true;
}

// This reads a fresh mount table instead of trusting the stored mount point. It gives "" for an
// unknown disk or an unreadable table.
std::string DiskTable::mountpointNow(const std::string& id) {
    const Disk* disk = find(id);
    if (!disk || !readMounts()) return "";
    auto m = mounts_.find(disk->device.number);
    return m == mounts_.end() ? "" : m->second;
}

// With wholeDisk set, this marks id and every disk whose wholeDisk is id.
void DiskTable::setActedOn(const std::string& id, bool wholeDisk, bool underway) {
    for (auto& [name, disk] : disks_)
        if (name == id || (wholeDisk && disk.device.wholeDisk == id)) disk.actedOn = underway;
}

void DiskTable::markEjected(const std::string& wholeDisk) {
    for (auto& [name, disk] : disks_)
        if (disk.device.wholeDisk == wholeDisk) disk.ejecting = true;
    // The kernel may have dropped the devices already, or drops them soon.
    std::vector<std::string> names;
    // Every ejecting disk is refreshed, including ones marked by earlier ejects. Those already
    // gone are erased without an announcement, because ejecting suppresses it.
    for (auto& [name, disk] : disks_)
        if (disk.ejecting) names.push_back(name);
    for (const std::string& name : names)
        refresh(name);
}

} // namespace diskarb
