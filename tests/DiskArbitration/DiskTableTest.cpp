// SPDX-License-Identifier: Apache-2.0
// The daemon's disk table over a sysfs tree and a mount table of the test's own: disks
// appearing, flags, mounts and unmounts by others, disks gone, and disks we ejected going
// without a second notice.
#include "DiskTable.h"

#include <DiskArbitration/DiskArbitration.h>
#include <TestSupport/TempDir.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace diskarb {
namespace {

namespace fs = std::filesystem;

class Table : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "class" / "block");
        mounts("");
        // A removable whole disk with one partition; names no real device has.
        addDevice("qzdisk", "devices/pci0/qzdisk", "250:0", {{"removable", "1"}});
        addDevice("qzdisk1", "devices/pci0/qzdisk/qzdisk1", "250:1", {{"partition", "1"}});
    }

    void addDevice(const std::string& id, const std::string& path, const std::string& number,
                   std::map<std::string, std::string> attributes) {
        fs::path dir = root_ / path;
        fs::create_directories(dir);
        attributes["dev"] = number;
        attributes["size"] = "2048";
        for (auto& [name, value] : attributes)
            std::ofstream(dir / name) << value << "\n";
        fs::create_directory_symlink(fs::path("../..") / path, root_ / "class" / "block" / id);
    }
    void removeDevice(const std::string& id, const std::string& path) {
        fs::remove(root_ / "class" / "block" / id);
        fs::remove_all(root_ / path);
    }
    void mounts(const std::string& lines) { std::ofstream(mountinfo_) << lines; }

    // What the table broadcast since the last call, one line each.
    std::vector<std::string> heard() {
        std::vector<std::string> lines;
        for (const Bytes& message : sent_) {
            if (auto m = decodeAs<DiskAppeared>(message))
                lines.push_back("appeared " + m->disk + " at '" + m->mountpoint + "'");
            else if (auto m = decodeAs<UnmountPostNotify>(message))
                lines.push_back("unmounted " + m->disk);
            else if (auto m = decodeAs<EjectPostNotify>(message))
                lines.push_back("ejected " + m->disk);
            else
                lines.push_back("?");
        }
        sent_.clear();
        return lines;
    }

    testsupport::TempDir dir_{"disktable"};
    const fs::path& root_ = dir_.path();
    std::string mountinfo_ = (root_ / "mountinfo").string();
    std::vector<Bytes> sent_;
    DiskTable table_{root_.string(), mountinfo_,
                     [this](const Bytes& message) { sent_.push_back(message); }};
};

using Lines = std::vector<std::string>;

TEST_F(Table, DisksAppearWithTheirFlagsAndMountPoints) {
    mounts("40 1 250:1 / /media/my\\040volume rw - vfat /dev/qzdisk1 rw\n");
    table_.refreshAll();
    auto lines = heard();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"appeared qzdisk at ''", "appeared qzdisk1 at '/media/my volume'"}));

    DiskTable::Disk* whole = table_.find("qzdisk");
    DiskTable::Disk* partition = table_.find("qzdisk1");
    ASSERT_TRUE(whole && partition);
    EXPECT_EQ(partition->device.wholeDisk, "qzdisk");
    EXPECT_EQ(table_.appearedFlags(*whole),
              uint32_t(kDiskArbDiskAppearedEjectableMask | kDiskArbDiskAppearedWholeDiskMask |
                       kDiskArbDiskAppearedNonLeafDiskMask));
    EXPECT_EQ(table_.appearedFlags(*partition), uint32_t(kDiskArbDiskAppearedEjectableMask |
                                                         kDiskArbDiskAppearedUnrecognizableFormat))
        << "removable media: its partitions are ejectable too; nothing probed on it";
    auto facts = table_.facts();
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_TRUE(facts[1].mounted && !facts[1].whole && facts[1].wholeDisk == "qzdisk");
    EXPECT_EQ(partition->sequenceNumber, whole->sequenceNumber + 1);
}

TEST_F(Table, MountsAndUnmountsByOthersAndDisksGoneAreTold) {
    table_.refreshAll();
    heard();
    mounts("40 1 250:1 / /mnt rw - vfat /dev/qzdisk1 rw\n");
    table_.updateMountpoints();
    EXPECT_EQ(heard(), Lines{"appeared qzdisk1 at '/mnt'"});
    table_.updateMountpoints();
    EXPECT_TRUE(heard().empty()) << "no change, no notice";
    mounts("");
    table_.updateMountpoints();
    EXPECT_EQ(heard(), Lines{"unmounted qzdisk1"});

    removeDevice("qzdisk1", "devices/pci0/qzdisk/qzdisk1");
    table_.onUevent({{"ACTION", "remove"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "qzdisk1"}});
    EXPECT_EQ(heard(), Lines{"ejected qzdisk1"}) << "gone without an eject through us";
    EXPECT_EQ(table_.find("qzdisk1"), nullptr);
    table_.onUevent({{"ACTION", "add"}, {"SUBSYSTEM", "net"}, {"DEVNAME", "qzdisk"}});
    EXPECT_TRUE(heard().empty()) << "not a block device's event";

    addDevice("qzdisk1", "devices/pci0/qzdisk/qzdisk1", "250:1", {{"partition", "1"}});
    table_.onUevent({{"ACTION", "change"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "qzdisk"}});
    EXPECT_EQ(heard(), Lines{"appeared qzdisk1 at ''"})
        << "a whole disk's change brings partitions that came without events of their own";
}

TEST_F(Table, AMountTableThatCannotBeReadChangesNothing) {
    mounts("40 1 250:1 / /mnt rw - vfat /dev/qzdisk1 rw\n");
    table_.refreshAll();
    heard();
    // A read that fails (here: a directory where the table was) is no news of unmounts.
    fs::remove(mountinfo_);
    fs::create_directory(mountinfo_);
    table_.updateMountpoints();
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(table_.find("qzdisk1")->mountpoint, "/mnt");
    fs::remove(mountinfo_);
    mounts("");
    table_.updateMountpoints();
    EXPECT_EQ(heard(), Lines{"unmounted qzdisk1"}) << "the next good read counts";
}

TEST_F(Table, DisksWeEjectedGoWithoutASecondNotice) {
    table_.refreshAll();
    heard();
    table_.markEjected("qzdisk");
    EXPECT_TRUE(heard().empty()) << "still there: waiting for the kernel to drop them";
    EXPECT_TRUE(table_.find("qzdisk")->ejecting);
    EXPECT_TRUE(table_.find("qzdisk1")->ejecting);
    removeDevice("qzdisk1", "devices/pci0/qzdisk/qzdisk1");
    removeDevice("qzdisk", "devices/pci0/qzdisk");
    table_.refreshAll();
    EXPECT_TRUE(heard().empty()) << "the eject notice went out already";
    EXPECT_TRUE(table_.disks().empty());
}

// Before a disk is chosen by UUID, the disks that are not mounted are probed again (their
// devices here do not exist, so a probe leaves their contents empty; a mounted one keeps what
// it holds), but not more often than the interval allows: a client's requests cannot keep the
// daemon reading superblocks. What is read is what the queue chooses from.
TEST_F(Table, UnmountedDisksAreProbedAgainAtMostOncePerInterval) {
    mounts("40 1 250:1 / /media/qz rw - vfat /dev/qzdisk1 rw\n");
    table_.refreshAll();
    DiskTable::Disk* disk = table_.find("qzdisk");
    DiskTable::Disk* mounted = table_.find("qzdisk1");
    ASSERT_TRUE(disk && mounted);
    auto uuidsKnown = [&] {
        std::map<std::string, std::string> uuids;
        for (const auto& fact : table_.facts())
            uuids[fact.id] = fact.volumeUuid;
        return uuids;
    };
    disk->contents.uuid = "stale";
    mounted->contents.uuid = "in use";
    EXPECT_EQ(uuidsKnown(),
              (std::map<std::string, std::string>{{"qzdisk", "stale"}, {"qzdisk1", "in use"}}));

    EXPECT_TRUE(table_.probeUnmountedAgain());
    EXPECT_EQ(uuidsKnown(),
              (std::map<std::string, std::string>{{"qzdisk", ""}, {"qzdisk1", "in use"}}));

    disk->contents.uuid = "stale";
    EXPECT_FALSE(table_.probeUnmountedAgain());
    EXPECT_EQ(disk->contents.uuid, "stale") << "not probed again within the interval";

    std::this_thread::sleep_for(DiskTable::kProbeUnmountedInterval + std::chrono::milliseconds(20));
    EXPECT_TRUE(table_.probeUnmountedAgain());
    EXPECT_EQ(disk->contents.uuid, "");
}

// With a source that gives the desktop's hints (udev's properties), as read at each look.
TEST_F(Table, HintsLeaveDisksOutAndMakeSystemDisks) {
    std::map<std::string, DeviceFacts> facts;
    facts["qzdisk"].hints.system = true;
    facts["qzdisk1"].hints.ignore = true;
    facts["qzdisk"].contents.partitioning = "gpt";
    DiskTable hinted(
        root_.string(), mountinfo_, [this](const Bytes& message) { sent_.push_back(message); },
        [&](const std::string& id) { return facts[id]; }, true);
    hinted.refreshAll();
    EXPECT_EQ(heard(), (Lines{"appeared qzdisk at ''"}));
    DiskTable::Disk* whole = hinted.find("qzdisk");
    ASSERT_TRUE(whole);
    // Removable in sysfs, a system disk by its hint: not offered for ejecting.
    EXPECT_FALSE(whole->device.removable);
    EXPECT_FALSE(hinted.appearedFlags(*whole) & kDiskArbDiskAppearedEjectableMask);
    EXPECT_EQ(whole->contents.partitioning, "gpt");

    // The hints change with the source's next event: the ignored partition appears, the disk
    // now ignored goes as if unplugged, and the new contents are taken.
    facts["qzdisk1"].hints.ignore = false;
    facts["qzdisk1"].contents.fsType = "vfat";
    hinted.onUevent({{"ACTION", "change"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "qzdisk1"}});
    EXPECT_EQ(heard(), (Lines{"appeared qzdisk1 at ''"}));
    ASSERT_TRUE(hinted.find("qzdisk1"));
    EXPECT_EQ(hinted.find("qzdisk1")->contents.fsType, "vfat");
    facts["qzdisk"].hints.ignore = true;
    hinted.onUevent({{"ACTION", "change"}, {"SUBSYSTEM", "block"}, {"DEVNAME", "qzdisk"}});
    EXPECT_EQ(heard(), (Lines{"ejected qzdisk"}));
    EXPECT_FALSE(hinted.find("qzdisk"));
}

} // namespace
} // namespace diskarb
