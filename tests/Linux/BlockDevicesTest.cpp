// SPDX-License-Identifier: Apache-2.0
// The block-device reader on a sysfs-shaped fixture: whole disks, partitions (by the one
// rule, the partition attribute), loop devices with and without a file, removable media, and
// names that are no block device.
#include <Linux/BlockDevices.h>
#include <Linux/UniqueFd.h>

#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// Builds a sysfs-shaped tree in a temporary directory. Device directories go under devices/, and
// class/block holds a relative symlink to each one. The map `at` sends a device name, or
// "disk/partition", to its directory, so that file() writes land where the readers look.
class BlockDevices : public testing::Test {
  protected:
    void SetUp() override {
        // Every fixture path and every read is rooted here, so no test touches the machine's own
        // sysfs.
        root = temp_.path();
        // class/block must exist before disk() and partition() create their links inside it.
        fs::create_directories(root / "class/block");
        // A removable disk with 4 KiB sectors and a read-only partition.
        disk("pci0000:00/0000:00:1f.2/host0/target0:0:0/0:0:0:0/block/sdb", "8:16", "8192");
        // disk() has already written removable as "0", and this overwrite makes sdb the only
        // removable device. sdb1 is still expected to report removable, which it can only take
        // from its disk.
        file("sdb", "removable", "1");
        // file() creates the queue directory. Only sdb has this attribute: sdb and sdb1 are
        // expected to report 4096, and every other device 512.
        file("sdb", "queue/logical_block_size", "4096");
        partition("sdb", "sdb1", "8:17", "4096", 1);
        // Overwrites the "0" that partition() wrote, so sdb1 is read-only while its disk is not.
        file("sdb/sdb1", "ro", "1");
        // A loop device with its image, and a partition of it.
        disk("virtual/block/loop0", "7:0", "2048");
        // The space in the path must survive reading. loop0p1 is expected to report this same
        // file, taken from its disk's loop directory.
        file("loop0", "loop/backing_file", "/images/disk one.img");
        partition("loop0", "loop0p1", "259:0", "1024", 1);
        // An unattached loop device and a memory disk: reported as they are.
        disk("virtual/block/loop1", "7:1", "0");
        // ram0 has a nonzero size, yet the tests expect isDiskWithMedia to reject it.
        disk("virtual/block/ram0", "1:0", "131072");
        // A disk directory inside another whose uevent says "partition" but that has no
        // partition attribute: the attribute alone decides.
        disk("virtual/block/loop0/stray", "7:99", "8");
        // Despite this uevent, the case table expects stray to be whole and its own wholeDisk.
        file("stray", "uevent", "DEVTYPE=partition\n");
        // A name in class/block that leads to no block device.
        fs::create_directories(root / "devices/platform");
        // The link leads to a directory with no dev file. It must still appear in the list, and
        // reading it must fail with ENODEV.
        fs::create_directory_symlink("../../devices/platform", root / "class/block/notablock");
    }

    // Makes the device directory and registers it by its last path component. It writes dev, size,
    // ro = 0 and removable = 0, then links class/block/<name> by a relative path. For loop0 the
    // link reads "../../devices/virtual/block/loop0".
    void disk(const std::string& devicePath, const char* number, const char* sectors) {
        fs::path dir = root / "devices" / devicePath;
        fs::create_directories(dir);
        std::string name = dir.filename();
        at[name] = dir;
        file(name, "dev", number);
        file(name, "size", sectors);
        file(name, "ro", "0");
        file(name, "removable", "0");
        fs::create_directory_symlink(fs::relative(dir, root / "class/block"),
                                     root / "class/block" / name);
    }
    // Puts the partition directory inside the whole disk's directory and registers it both as
    // "disk/name" and as the bare name. It writes the partition attribute with the index, but no
    // removable file, so that flag has to come from the disk.
    void partition(const std::string& wholeDisk, const std::string& name, const char* number,
                   const char* sectors, int index) {
        fs::path dir = at[wholeDisk] / name;
        fs::create_directories(dir);
        // This key lets a caller write an attribute as file("sdb/sdb1", ...).
        at[wholeDisk + "/" + name] = dir;
        at[name] = dir;
        file(name, "dev", number);
        file(name, "size", sectors);
        file(name, "ro", "0");
        file(name, "partition", std::to_string(index));
        fs::create_directory_symlink(fs::relative(dir, root / "class/block"),
                                     root / "class/block" / name);
    }
    // A name found in `at` resolves to its directory; anything else is taken as a path under
    // devices/. Parent directories are made for nested attributes such as loop/backing_file. The
    // text gets a trailing newline, as the kernel's attribute files have, and any earlier content
    // is replaced.
    void file(const std::string& device, const std::string& attribute, const std::string& text) {
        fs::path dir = at.count(device) ? at[device] : root / "devices" / device;
        fs::create_directories((dir / attribute).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any later read.
        std::ofstream(dir / attribute) << text << "\n";
    }
    // A failed read records a test failure that names the device. It then returns a default
    // BlockDevice, so the remaining checks still run and report.
    linuxsys::BlockDevice read(const std::string& name) {
        auto device = linuxsys::readBlockDevice(root, name);
        EXPECT_TRUE(device) << name;
        return device.value_or(linuxsys::BlockDevice{});
    }

    testsupport::TempDir temp_{"block-fixture"};
    fs::path root;
    std::map<std::string, fs::path> at;
};

TEST_F(BlockDevices, WholeDisksAndPartitionsTakeTheDisksFlags) {
    struct Case {
        const char* name;
        dev_t number;
        uint64_t sectors;
        bool whole;
        const char* wholeDisk;
        bool readOnly, removable;
        uint32_t blockSize;
        const char* backingFile;
        bool loop;
    } cases[] = {
        {"sdb", makedev(8, 16), 8192, true, "sdb", false, true, 4096, "", false},
        {"sdb1", makedev(8, 17), 4096, false, "sdb", true, true, 4096, "", false},
        {"loop0", makedev(7, 0), 2048, true, "loop0", false, false, 512, "/images/disk one.img",
         true},
        {"loop0p1", makedev(259, 0), 1024, false, "loop0", false, false, 512,
         "/images/disk one.img", true},
        {"loop1", makedev(7, 1), 0, true, "loop1", false, false, 512, "", true},
        {"ram0", makedev(1, 0), 131072, true, "ram0", false, false, 512, "", false},
        {"stray", makedev(7, 99), 8, true, "stray", false, false, 512, "", false},
    };
    // SCOPED_TRACE labels every failure in this iteration with the device's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        linuxsys::BlockDevice d = read(c.name);
        EXPECT_EQ(d.id, c.name);
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.sectors, c.sectors);
        EXPECT_EQ(d.whole, c.whole);
        EXPECT_EQ(d.wholeDisk, c.wholeDisk);
        EXPECT_EQ(d.readOnly, c.readOnly);
        EXPECT_EQ(d.removable, c.removable);
        EXPECT_EQ(d.logicalBlockSize, c.blockSize);
        EXPECT_EQ(d.backingFile, c.backingFile);
        EXPECT_EQ(d.isLoop(), c.loop);
    }
    // The device path is expected relative to the root, beginning at /devices, not at the
    // temporary directory.
    EXPECT_EQ(read("loop0p1").devicePath, "/devices/virtual/block/loop0/loop0p1");

    // Only the kernel's closing newline goes: a file name keeps the newlines it has.
    file("loop0", "loop/backing_file", "/images/two\nlines.img");
    // Reading loop0p1 again picks up the rewritten file, so a partition's backing file is read
    // from its disk at each read.
    EXPECT_EQ(read("loop0p1").backingFile, "/images/two\nlines.img");
}

// readBlockDeviceAt takes the device's directory instead of a class/block name. It must give the
// same device, including the removable flag inherited from sdb.
TEST_F(BlockDevices, ByDirectoryAsByName) {
    auto byDirectory = linuxsys::readBlockDeviceAt(root, at["sdb1"]);
    ASSERT_TRUE(byDirectory);
    linuxsys::BlockDevice byName = read("sdb1");
    EXPECT_EQ(byDirectory->devicePath, byName.devicePath);
    EXPECT_EQ(byDirectory->number, byName.number);
    EXPECT_FALSE(byDirectory->whole);
    EXPECT_TRUE(byDirectory->removable);
}

// The empty name, dot names and names with a path separator are expected to fail with EINVAL. An
// absent name gives ENOENT, and a link to a non-device gives ENODEV.
TEST_F(BlockDevices, NamesThatAreNoBlockDevice) {
    struct Case {
        std::string name;
        int error;
    } cases[] = {
        {"", EINVAL},       {".", EINVAL},      {"..", EINVAL},
        {"../sdb", EINVAL}, {"nosuch", ENOENT}, {"notablock", ENODEV},
    };
    for (const auto& c : cases) {
        // Cleared on each pass, so a value left by an earlier case cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(linuxsys::readBlockDevice(root, c.name)) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

TEST_F(BlockDevices, TheListHasEveryNameAndTheFilterIsTheCallers) {
    // The expected list is sorted and includes notablock. Listing filters nothing; deciding which
    // names are real devices is left to the caller.
    EXPECT_EQ(linuxsys::listBlockDevices(root),
              (std::vector<std::string>{"loop0", "loop0p1", "loop1", "notablock", "ram0", "sdb",
                                        "sdb1", "stray"}));
    errno = 0;
    // A missing class/block yields an empty list, with errno set to ENOENT.
    EXPECT_TRUE(linuxsys::listBlockDevices(root / "missing").empty());
    EXPECT_EQ(errno, ENOENT);

    for (const char* name : {"sdb", "sdb1", "loop0", "loop0p1"})
        EXPECT_TRUE(linuxsys::isDiskWithMedia(read(name))) << name;
    // No file behind it, no size, memory.
    for (const char* name : {"loop1", "ram0"})
        EXPECT_FALSE(linuxsys::isDiskWithMedia(read(name))) << name;
    linuxsys::BlockDevice unattached = read("loop0");
    unattached.backingFile.clear();
    // Clearing only the backing file turns loop0 from a disk with media into one without. For a
    // loop device, the attached file decides.
    EXPECT_FALSE(linuxsys::isDiskWithMedia(unattached));
}

TEST(BlockDevicesOfThisMachine, EachListedDeviceReads) {
    std::vector<std::string> names = linuxsys::listBlockDevices(linuxsys::kSysfsRoot);
    // On a machine whose sysfs lists nothing, the test is skipped rather than passing empty.
    if (names.empty()) GTEST_SKIP() << "this machine's sysfs lists no block devices";
    for (const std::string& name : names) {
        auto device = linuxsys::readBlockDevice(linuxsys::kSysfsRoot, name);
        ASSERT_TRUE(device) << name;
        EXPECT_EQ(device->id, name);
        // A device number of 0 would mean the dev attribute was not parsed.
        EXPECT_NE(device->number, dev_t(0)) << name;
        // A partition's disk is a block device of its own.
        if (!device->whole) {
            // Checks that wholeDisk names something the reader accepts, not merely a string.
            EXPECT_TRUE(linuxsys::readBlockDevice(linuxsys::kSysfsRoot, device->wholeDisk)) << name;
        }
    }
}

} // namespace
