// The daemon's table of disks: what sysfs, the kernel's uevents and the mount table say of
// each block device, what its contents are, and the appeared notifications that go with it.
// Every change clients must hear of goes out through the broadcast it is given.
#pragma once
#include "Messages.h"
#include "OperationQueue.h"
#include "Probe.h"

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
        Contents contents;
        std::string mountpoint;
        uint32_t sequenceNumber = 0;
        double timeAppeared = 0;
        bool ejecting = false; // detached by us; the kernel has yet to drop it
    };
    using Broadcast = std::function<void(const Bytes& message)>;

    DiskTable(std::string sysfsRoot, std::string mountinfo, Broadcast broadcast);

    // Reads every block device afresh (at start, and when uevents were lost).
    void refreshAll();
    // Reads one device afresh: appeared, changed or gone.
    void refresh(const std::string& id);
    // A kernel uevent's keys (ACTION, SUBSYSTEM, DEVNAME, DEVPATH).
    void onUevent(const std::map<std::string, std::string>& keys);
    // The mount table changed: mounts and unmounts by anyone are told. False when the table
    // could not be read: nothing changed then, and the caller should read it again soon.
    bool updateMountpoints();
    // The disks of wholeDisk were ejected by us: they go without an eject notice of their own.
    void markEjected(const std::string& wholeDisk);

    Disk* find(const std::string& id);
    // Reads what the disks that are not mounted hold again, before a disk is chosen by the UUID
    // of its file system: a file system made on a disk after it appeared (mkfs on an attached
    // loop device, a copy's UUID given to another disk) comes with no uevent. At most once
    // every kProbeUnmountedInterval, so that a client's requests cannot keep the daemon
    // reading superblocks; false when it did not read them now.
    bool probeUnmountedAgain();
    static constexpr std::chrono::milliseconds kProbeUnmountedInterval{250};
    const std::map<std::string, Disk>& disks() const { return disks_; }
    std::vector<OperationWorld::Disk> facts() const;

    DiskAppeared appeared(const Disk& disk) const;
    uint32_t appearedFlags(const Disk& disk) const;

  private:
    // The device called id when it is a disk to announce; nothing when it is gone or empty.
    std::optional<BlockDevice> readDisk(const std::string& id) const;
    // Reads the mount table into mounts_; a read that fails keeps the last good table.
    bool readMounts();

    std::string sysfsRoot_;
    std::string mountinfo_;
    Broadcast broadcast_;
    std::map<std::string, Disk> disks_;
    std::map<dev_t, std::string> mounts_; // device number -> mount point, last good read
    uint32_t nextSequence_ = 1;
    std::chrono::steady_clock::time_point lastProbeOfUnmounted_{};
};

} // namespace diskarb
