// SPDX-License-Identifier: Apache-2.0
// The daemon's table of disks: what sysfs, the device events (udev's or the kernel's), the
// device's facts (DeviceFacts.h) and the mount table say of each block device, what its
// contents are, and the appeared notifications that go with it. Every change clients must
// hear of goes out through the broadcast it is given.
#pragma once
#include "DeviceFacts.h"
#include "Messages.h"
#include "OperationQueue.h"

#include <Linux/BlockDevices.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace diskarb {

using linuxsys::BlockDevice;

class DiskTable {
  public:
    struct Disk {
        BlockDevice device;
        linuxsys::VolumeContents contents;
        std::string autoMount; // the desktop's UDISKS_AUTO hint, kept for later use
        std::string mountpoint;
        uint32_t sequenceNumber = 0;
        double timeAppeared = 0;
        bool ejecting = false; // detached by us; the kernel has yet to drop it
        // A mount, unmount or eject of a request is under way: its end is announced by the
        // request (with the requester), not as a change made by someone else.
        bool actedOn = false;
    };
    using Broadcast = std::function<void(const Bytes& message)>;

    // What a device holds and the desktop's hints come from read (the volume probe unless
    // given): a device read hints as ignored is no disk, one hinted as a system disk counts as
    // not removable (it is not offered for ejecting), one hinted as no system disk as
    // removable. readsHints says
    // that read gives hints (and is cheap): then every look at a device asks it; the probe
    // reads a device only when it appears and when asked for its contents.
    DiskTable(std::string sysfsRoot, std::string mountinfo, Broadcast broadcast,
              DeviceReader read = probedFacts, bool readsHints = false);

    // Reads every block device afresh (at start, and when uevents were lost).
    void refreshAll();
    // Reads one device afresh: appeared, changed or gone.
    void refresh(const std::string& id);
    // What a device holds now, read from the device itself whatever the source: a request acts
    // on the device as it is, and udev's record of it may lag behind (a file system just made
    // on it is told by udev's event after its rules ran, which may come after the request).
    linuxsys::VolumeContents contentsOf(const std::string& id) const;
    // A kernel uevent's keys (ACTION, SUBSYSTEM, DEVNAME, DEVPATH); udev's events give the
    // same keys.
    void onUevent(const std::map<std::string, std::string>& keys);
    // The mount table changed: mounts and unmounts by anyone are told. False when the table
    // could not be read: nothing changed then, and the caller should read it again soon.
    bool updateMountpoints();
    // Where the disk is mounted now, the mount table read afresh ("" when it is not, or the
    // table cannot be read). Nothing is told to clients and the disk's record is left alone:
    // the daemon records a mount it had made and announces it itself.
    std::string mountpointNow(const std::string& id);
    // The disks of wholeDisk were ejected by us: they go without an eject notice of their own.
    void markEjected(const std::string& wholeDisk);

    Disk* find(const std::string& id);
    // Reads what the disks that are not mounted hold again (from the disks themselves; with
    // a source of hints, every device first, as its event may still be to come), before a
    // disk is chosen by the UUID of its file system: a file system made on a disk after it appeared
    // (mkfs on an attached loop device, a copy's UUID given to another disk) comes with no uevent.
    // At most once every kProbeUnmountedInterval, so that a client's requests cannot keep the
    // daemon reading superblocks; false when it did not read them now.
    bool probeUnmountedAgain();
    // The same in two halves, for a daemon that reads the disks beside its loop: the disks to
    // read now (none when it is too soon), and what one of them was read to hold.
    std::vector<std::string> unmountedToProbe();
    void takeProbed(const std::string& id, const linuxsys::VolumeContents& contents);
    static constexpr std::chrono::milliseconds kProbeUnmountedInterval{250};
    const std::map<std::string, Disk>& disks() const { return disks_; }
    // Marks the disk (and, for a whole disk, every volume on it) as acted on by a request, or
    // no longer (Disk::actedOn).
    void setActedOn(const std::string& id, bool wholeDisk, bool underway);
    std::vector<OperationWorld::Disk> facts() const;

    DiskAppeared appeared(const Disk& disk) const;
    uint32_t appearedFlags(const Disk& disk) const;

  private:
    // The device called id when it is a disk to announce; nothing when it is gone or empty.
    // facts, when given, receives what was read of it.
    std::optional<BlockDevice> readDisk(const std::string& id, DeviceFacts* facts = nullptr) const;
    // Reads the mount table into mounts_; a read that fails keeps the last good table.
    bool readMounts();

    std::string sysfsRoot_;
    std::string mountinfo_;
    Broadcast broadcast_;
    DeviceReader read_;
    bool readsHints_;
    std::map<std::string, Disk> disks_;
    std::map<dev_t, std::string> mounts_; // device number -> mount point, last good read
    uint32_t nextSequence_ = 1;
    std::chrono::steady_clock::time_point lastProbeOfUnmounted_{};
};

} // namespace diskarb
