// SPDX-License-Identifier: Apache-2.0
// The registry against a small sysfs-shaped fixture tree built for each test.
#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitSysfs.h>
#include <mach/mach.h>

#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string longName(127, 'x');    // fits io_name_t with its NUL
const std::string tooLongName(130, 'y'); // cut to 127 bytes

// Each test builds its own tree in a fresh temporary directory, points IOKit at it and opens a
// master port. TearDown gives the port back and sets the root to nullptr, which the RegistryRoot
// test shows makes IOMasterPort succeed again.
class Registry : public testing::Test {
  protected:
    // The tree holds devices/platform with serial8250 under it, a disk loop9 with its partition
    // loop9p1 under devices/virtual/block, class/block links to both, and two top-level devices
    // with long names.
    void SetUp() override {
        device("platform", "DRIVER=\n");
        device("platform/serial8250", "DRIVER=serial8250\n");
        // The walk test still expects "virtual" and "block" as entries on the path to loop9.
        fs::create_directories(root / "devices/virtual/block"); // grouping, no uevent
        fs::create_directories(root / "class/block");
        // MAJOR and MINOR become the BSD Major 7 and BSD Minor 9 properties.
        device("virtual/block/loop9", "MAJOR=7\nMINOR=9\nDEVNAME=loop9\nDEVTYPE=disk\n");
        file("virtual/block/loop9/dev", "7:9\n");
        // The size is counted in 512-byte sectors, so 2048 gives a Size property of 2048 * 512 =
        // 1048576. The attribute also appears under its own name as 2048.
        file("virtual/block/loop9/size", "2048\n");
        // ro 0 makes the disk Writable; the partition's ro 1 below makes it not Writable.
        file("virtual/block/loop9/ro", "0\n");
        file("virtual/block/loop9/removable", "0\n");
        // The partition has no queue of its own and still reports 4096 as its Preferred Block
        // Size.
        file("virtual/block/loop9/queue/logical_block_size", "4096\n");
        file("virtual/block/loop9/power/control", "auto\n"); // an attribute group: no entry
        // An attribute with a NUL byte in it must not become a property.
        file("virtual/block/loop9/binary", std::string("a\0b", 3));
        // An attribute of 5000 bytes must not become a property either.
        file("virtual/block/loop9/huge", std::string(5000, 'z'));
        file("virtual/block/loop9/secret", "1\n");
        // With only the owner's write bit set the file cannot be read, and the property test
        // expects no "secret" key.
        fs::permissions(root / "devices/virtual/block/loop9/secret", fs::perms::owner_write);
        file("virtual/block/loop9/resource0", "1\n"); // root-only: its reads may reach hardware
        fs::permissions(root / "devices/virtual/block/loop9/resource0",
                        fs::perms::owner_read | fs::perms::owner_write);
        // Four ".." steps lead from devices/virtual/block/loop9 back up to the fixture root, then
        // down into class/block.
        fs::create_directory_symlink("../../../../class/block",
                                     root / "devices/virtual/block/loop9/subsystem");
        device("virtual/block/loop9/loop9p1",
               "MAJOR=259\nMINOR=0\nDEVNAME=loop9p1\nDEVTYPE=partition\nPARTN=1\n");
        file("virtual/block/loop9/loop9p1/dev", "259:0\n");
        file("virtual/block/loop9/loop9p1/partition", "1\n");
        file("virtual/block/loop9/loop9p1/size", "1024\n");
        file("virtual/block/loop9/loop9p1/ro", "1\n");
        // One level deeper than loop9's link, so it needs five ".." steps.
        fs::create_directory_symlink("../../../../../class/block",
                                     root / "devices/virtual/block/loop9/loop9p1/subsystem");
        // These class/block links are what BSD-name matching finds; matching loop9 or loop9p1
        // resolves through them.
        fs::create_directory_symlink("../../devices/virtual/block/loop9",
                                     root / "class/block/loop9");
        fs::create_directory_symlink("../../devices/virtual/block/loop9/loop9p1",
                                     root / "class/block/loop9p1");
        // This link sits in class/block but points at a directory that is not a block device, so
        // matching "notablock" must find nothing.
        fs::create_directory_symlink("../../devices/platform", root / "class/block/notablock");
        device(longName, "");
        device(tooLongName, "");
        // The root has to be set before IOMasterPort, because IOMasterPort already fails with
        // kIOReturnNoDevice when the root does not exist.
        IOKitSetSysfsRoot(root.c_str());
        ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    }
    void TearDown() override {
        mach_port_deallocate(mach_task_self(), master);
        IOKitSetSysfsRoot(nullptr);
    }

    // Each entry is a directory with a uevent file; the contents become its key=value data.
    void device(const std::string& path, const std::string& uevent) {
        file(path + "/uevent", uevent);
    }
    // Paths are relative to root/devices, and missing parent directories are created. Binary mode
    // keeps NUL bytes such as the ones in "binary".
    void file(const std::string& path, const std::string& contents) {
        fs::path at = root / "devices" / path;
        fs::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary) << contents;
    }

    // "<error>" never equals a fixture name, so a failed lookup shows up as a mismatch.
    static std::string nameOf(io_registry_entry_t entry) {
        io_name_t name;
        return IORegistryEntryGetName(entry, name) == KERN_SUCCESS ? name : "<error>";
    }
    // Each child and then the iterator are released. EXPECT rather than ASSERT is used because
    // ASSERT cannot return from a function that returns a value.
    static std::vector<std::string> childNames(io_registry_entry_t entry) {
        std::vector<std::string> names;
        io_iterator_t it = 0;
        EXPECT_EQ(IORegistryEntryGetChildIterator(entry, kIOServicePlane, &it), KERN_SUCCESS);
        while (io_object_t child = IOIteratorNext(it)) {
            names.push_back(nameOf(child));
            IOObjectRelease(child);
        }
        IOObjectRelease(it);
        return names;
    }
    // The entry that matches a BSD name, or 0.
    io_registry_entry_t media(const char* bsdName) {
        io_iterator_t it = 0;
        // Any nonzero status counts as no match and gives 0.
        if (IOServiceGetMatchingServices(master, IOBSDNameMatching(master, 0, bsdName), &it) != 0)
            return 0;
        // Only the first match is returned; the caller owns it and must release it.
        io_registry_entry_t entry = IOIteratorNext(it);
        EXPECT_EQ(IOIteratorNext(it), 0u) << "one device per BSD name";
        IOObjectRelease(it);
        return entry;
    }

    testsupport::TempDir fixture{"iokit-fixture"};
    // root refers into fixture, so fixture must be declared first: members are initialised in
    // declaration order.
    const fs::path& root = fixture.path();
    mach_port_t master = 0;
};

TEST_F(Registry, WalksFromTheRootToALeafAndBackByParents) {
    io_registry_entry_t entry = IORegistryGetRootEntry(master);
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(nameOf(entry), "Root");
    // The tree's order is platform, virtual, then the two long names, with the second cut to its
    // first 127 bytes.
    EXPECT_EQ(childNames(entry), (std::vector<std::string>{"platform", "virtual", longName,
                                                           tooLongName.substr(0, 127)}));

    // Each step keeps the child whose name matches and releases the others and the entry it came
    // from. Only the current entry is held when the loop moves on.
    for (const char* step : {"virtual", "block", "loop9", "loop9p1"}) {
        io_iterator_t it = 0;
        ASSERT_EQ(IORegistryEntryGetChildIterator(entry, kIOServicePlane, &it), KERN_SUCCESS);
        io_registry_entry_t next = 0;
        while (io_object_t child = IOIteratorNext(it)) {
            if (nameOf(child) == step)
                next = child;
            else
                IOObjectRelease(child);
        }
        IOObjectRelease(it);
        ASSERT_NE(next, 0u) << step;
        IOObjectRelease(entry);
        entry = next;
    }
    EXPECT_TRUE(childNames(entry).empty());
    // 0xdead marks the out value so the test can show that a failing call leaves it unchanged.
    io_registry_entry_t none = 0xdead;
    EXPECT_EQ(IORegistryEntryGetChildEntry(entry, kIOServicePlane, &none), kIOReturnNoDevice);
    EXPECT_EQ(none, 0xdeadu);
    io_string_t path;
    ASSERT_EQ(IORegistryEntryGetPath(entry, kIOServicePlane, path), KERN_SUCCESS);
    EXPECT_STREQ(path, "IOService:/virtual/block/loop9/loop9p1");

    std::vector<std::string> upwards;
    // Each entry is released before its status is looked at, so even Root, whose parent lookup
    // ends the climb with kIOReturnNoDevice, is released once.
    for (;;) {
        upwards.push_back(nameOf(entry));
        io_registry_entry_t parent = 0;
        kern_return_t status = IORegistryEntryGetParentEntry(entry, kIOServicePlane, &parent);
        IOObjectRelease(entry);
        if (status != KERN_SUCCESS) {
            EXPECT_EQ(status, kIOReturnNoDevice);
            break;
        }
        entry = parent;
    }
    EXPECT_EQ(upwards, (std::vector<std::string>{"loop9p1", "loop9", "block", "virtual", "Root"}));
}

TEST_F(Registry, PlanesItLacksGiveNothing) {
    io_registry_entry_t rootEntry = IORegistryGetRootEntry(master);
    // Only the exact plane name "IOService" is accepted. Another plane, the empty name, a prefix
    // and a name with a trailing space all fail, and out stays 0.
    for (const char* plane : {"IODeviceTree", "", "IOServic", "IOService "}) {
        io_object_t out = 0;
        EXPECT_NE(IORegistryEntryGetChildEntry(rootEntry, plane, &out), KERN_SUCCESS) << plane;
        EXPECT_NE(IORegistryEntryGetChildIterator(rootEntry, plane, &out), KERN_SUCCESS);
        EXPECT_NE(IORegistryEntryGetParentEntry(rootEntry, plane, &out), KERN_SUCCESS);
        EXPECT_NE(IORegistryEntryGetParentIterator(rootEntry, plane, &out), KERN_SUCCESS);
        EXPECT_EQ(out, 0u);
    }
    io_object_t out = 0;
    EXPECT_NE(IORegistryEntryGetChildEntry(rootEntry, nullptr, &out), KERN_SUCCESS);
    IOObjectRelease(rootEntry);
}

// A partition's parent iterator yields its one disk and then 0 every time after that. Reset starts
// it over, and the parent comes back under a new name that still compares equal.
TEST_F(Registry, IteratorsResetAndParentIteratorsGiveOneParent) {
    io_registry_entry_t loop = media("loop9p1");
    ASSERT_NE(loop, 0u);
    io_iterator_t it = 0;
    ASSERT_EQ(IORegistryEntryGetParentIterator(loop, kIOServicePlane, &it), KERN_SUCCESS);
    EXPECT_TRUE(IOIteratorIsValid(it));
    io_object_t parent = IOIteratorNext(it);
    EXPECT_EQ(nameOf(parent), "loop9");
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IOIteratorNext(it), 0u);
    IOIteratorReset(it);
    io_object_t again = IOIteratorNext(it);
    EXPECT_NE(again, parent); // a new name for the same entry
    EXPECT_TRUE(IOObjectIsEqualTo(again, parent));
    IOObjectRelease(again);
    IOObjectRelease(parent);
    IOObjectRelease(it);
    // Once the iterator is released its name is no longer valid.
    EXPECT_FALSE(IOIteratorIsValid(it));
    IOObjectRelease(loop);
}

TEST_F(Registry, NamesFitTheBufferAndLongerOnesAreCut) {
    io_iterator_t it = 0;
    io_registry_entry_t rootEntry = IORegistryGetRootEntry(master);
    ASSERT_EQ(IORegistryEntryGetChildIterator(rootEntry, kIOServicePlane, &it), KERN_SUCCESS);
    std::vector<size_t> lengths;
    while (io_object_t child = IOIteratorNext(it)) {
        io_name_t name;
        // Filling the buffer with '#' first means strlen only stops in range if the call wrote a
        // NUL itself.
        std::memset(name, '#', sizeof name);
        ASSERT_EQ(IORegistryEntryGetName(child, name), KERN_SUCCESS);
        lengths.push_back(std::strlen(name));
        IOObjectRelease(child);
    }
    // These are the lengths of "platform" (8), "virtual" (7), longName (127) and tooLongName cut
    // to 127.
    EXPECT_EQ(lengths, (std::vector<size_t>{8, 7, 127, 127}));
    IOObjectRelease(it);
    IOObjectRelease(rootEntry);
}

TEST_F(Registry, BsdNameMatchGivesTheMediaWithItsProperties) {
    io_registry_entry_t disk = media("loop9");
    ASSERT_NE(disk, 0u);
    EXPECT_EQ(nameOf(disk), "loop9");
    EXPECT_TRUE(IOObjectConformsTo(disk, kIOMediaClass));
    EXPECT_TRUE(IOObjectConformsTo(disk, "IOService"));
    CFMutableDictionaryRef props = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(disk, &props, kCFAllocatorDefault, 0),
              KERN_SUCCESS);
    auto number = [&](const char* key) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        int64_t value = -1;
        const void* v = CFDictionaryGetValue(props, k);
        CFRelease(k);
        // -99 marks a key that is missing or is not a number, apart from the -1 left when reading
        // the number fails.
        if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return int64_t{-99};
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &value);
        return value;
    };
    auto value = [&](const char* key) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFTypeRef v = CFDictionaryGetValue(props, k);
        CFRelease(k);
        return v;
    };
    EXPECT_EQ(_CFStringCopyUTF8String(static_cast<CFStringRef>(value("BSD Name"))), "loop9");
    EXPECT_EQ(number("Size"), 2048 * 512);
    EXPECT_EQ(number("BSD Major"), 7);
    EXPECT_EQ(number("BSD Minor"), 9);
    EXPECT_EQ(number("Preferred Block Size"), 4096);
    EXPECT_EQ(value("Whole"), kCFBooleanTrue);
    EXPECT_EQ(value("Writable"), kCFBooleanTrue);
    EXPECT_EQ(value("Removable"), kCFBooleanFalse);
    EXPECT_EQ(number("size"), 2048); // the attribute itself
    EXPECT_EQ(_CFStringCopyUTF8String(static_cast<CFStringRef>(value("DEVTYPE"))), "disk");
    EXPECT_EQ(_CFStringCopyUTF8String(static_cast<CFStringRef>(value("IOClass"))), "IOMedia");
    // Each of these is left out: one has a NUL byte, one is 5000 bytes, one cannot be read, one is
    // root-only, plus the uevent file and the power group and its control file.
    for (const char* absent :
         {"binary", "huge", "secret", "resource0", "uevent", "power", "control"})
        EXPECT_EQ(value(absent), nullptr) << absent;
    CFRelease(props);
    IOObjectRelease(disk);

    io_registry_entry_t part = media("loop9p1");
    ASSERT_EQ(IORegistryEntryCreateCFProperties(part, &props, kCFAllocatorDefault, 0),
              KERN_SUCCESS);
    EXPECT_EQ(value("Whole"), kCFBooleanFalse);
    EXPECT_EQ(value("Writable"), kCFBooleanFalse);
    EXPECT_EQ(value("Removable"), kCFBooleanFalse); // the disk's
    EXPECT_EQ(number("Preferred Block Size"), 4096);
    // 1024 sectors * 512 = 524288 bytes.
    EXPECT_EQ(number("Size"), 1024 * 512);
    CFRelease(props);
    IOObjectRelease(part);
}

TEST_F(Registry, MatchingConsumesTheDictionaryAndMayFindNothing) {
    CFMutableDictionaryRef matching = IOBSDNameMatching(master, 0, "loop9");
    ASSERT_NE(matching, nullptr);
    // A BSD-name matching dictionary holds two entries.
    EXPECT_EQ(CFDictionaryGetCount(matching), 2);
    // The extra retain keeps the dictionary alive after matching takes its reference. A count of 1
    // afterwards shows exactly one reference was taken.
    CFRetain(matching);
    io_iterator_t it = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(master, matching, &it), KERN_SUCCESS);
    EXPECT_EQ(CFGetRetainCount(matching), 1); // one reference taken
    CFRelease(matching);
    IOObjectRelease(it);

    // Unknown names, names that climb out of class/block, a class/block link to a non-block device
    // and the empty name all match nothing.
    for (const char* name : {"nosuch", "..", "../devices", "notablock", ""}) {
        EXPECT_EQ(media(name), 0u) << name;
    }
    EXPECT_EQ(IOBSDNameMatching(master, 0, nullptr), nullptr);
    EXPECT_EQ(IOBSDNameMatching(master, 0, "\xc0\x80"), nullptr);
    // A null matching dictionary is refused outright instead of being read as "match everything".
    EXPECT_EQ(IOServiceGetMatchingServices(master, nullptr, &it), kIOReturnBadArgument);

    // Matching by class walks the whole tree.
    it = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(master, IOServiceMatching("IOMedia"), &it),
              KERN_SUCCESS);
    std::vector<std::string> names;
    while (io_object_t entry = IOIteratorNext(it)) {
        names.push_back(nameOf(entry));
        IOObjectRelease(entry);
    }
    IOObjectRelease(it);
    // Only the disk and its partition are IOMedia, found in tree order; platform, serial8250 and
    // the long-named entries are not.
    EXPECT_EQ(names, (std::vector<std::string>{"loop9", "loop9p1"}));
}

TEST_F(Registry, StaleAndNeverIssuedNamesFail) {
    io_registry_entry_t entry = IORegistryGetRootEntry(master);
    io_iterator_t it = 0;
    ASSERT_EQ(IORegistryEntryGetChildIterator(entry, kIOServicePlane, &it), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(it), KERN_SUCCESS);
    // These are names already released, names never issued and the task's own port, which is not a
    // registry object. Each must fail without touching the out values.
    for (io_object_t stale : {entry, it, io_object_t{0}, io_object_t{0x7ffffff0},
                              io_object_t{0xffffffff}, mach_task_self()}) {
        io_name_t name = "untouched";
        EXPECT_NE(IORegistryEntryGetName(stale, name), KERN_SUCCESS);
        EXPECT_STREQ(name, "untouched");
        io_object_t out = 0;
        EXPECT_NE(IORegistryEntryGetChildEntry(stale, kIOServicePlane, &out), KERN_SUCCESS);
        EXPECT_NE(IORegistryEntryGetParentIterator(stale, kIOServicePlane, &out), KERN_SUCCESS);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(IOIteratorNext(stale), 0u);
        EXPECT_FALSE(IOIteratorIsValid(stale));
        IOIteratorReset(stale);
        CFMutableDictionaryRef props = nullptr;
        EXPECT_NE(IORegistryEntryCreateCFProperties(stale, &props, nullptr, 0), KERN_SUCCESS);
        EXPECT_EQ(props, nullptr);
        // Releasing any of them fails, and the check below shows the task port is left in place.
        EXPECT_NE(IOObjectRelease(stale), KERN_SUCCESS);
    }
    EXPECT_EQ(IORegistryGetRootEntry(0x7ffffff0), 0u); // no master port
    EXPECT_NE(mach_task_self(), 0u);                   // the task port survived the release
}

// A missing root gives kIOReturnNoDevice and leaves master at 0. A bootstrap port other than
// MACH_PORT_NULL is a bad argument. With the default root back, a port is opened and must be given
// back.
TEST(RegistryRoot, NoDeviceTreeGivesNoMasterPort) {
    IOKitSetSysfsRoot("/nonexistent/sysfs");
    mach_port_t master = 0;
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnNoDevice);
    EXPECT_EQ(master, 0u);
    IOKitSetSysfsRoot(nullptr);
    EXPECT_EQ(IOMasterPort(0x1234, &master), kIOReturnBadArgument);
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);
}

// This machine's /sys: a read-only loop device of 8 MiB with 4096-byte sectors, so that every
// media value differs from what a default would give.
TEST(RealSysfs, LoopDeviceCarriesItsMediaValues) {
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir{"iokit-loop"};
    std::string image = dir.file("disk.img");
    // 8 << 20 = 8388608 bytes, the 8 MiB image.
    ASSERT_TRUE(testsupport::createImage(image, 8 << 20));
    // readOnly must make Writable false, and the 4096-byte sectors must show up as the Preferred
    // Block Size instead of the default.
    testsupport::LoopDevice loop(image, {.readOnly = true, .sectorSize = 4096});
    if (!loop.attached()) GTEST_SKIP() << loop.failure();
    struct stat st;
    // st_rdev gives the device's real major and minor numbers for comparing with the BSD Major and
    // Minor properties.
    ASSERT_EQ(stat(loop.path().c_str(), &st), 0);
    const std::string bsdName = loop.name();

    mach_port_t master = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    io_registry_entry_t entry =
        IOServiceGetMatchingService(master, IOBSDNameMatching(master, 0, bsdName.c_str()));
    CFMutableDictionaryRef props = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(entry, &props, kCFAllocatorDefault, 0),
              KERN_SUCCESS);
    auto value = [&](const char* key) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFTypeRef v = CFDictionaryGetValue(props, k);
        CFRelease(k);
        return v;
    };
    auto number = [&](const char* key) {
        int64_t n = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(value(key)), kCFNumberSInt64Type, &n);
        return n;
    };
    EXPECT_EQ(_CFStringCopyUTF8String(static_cast<CFStringRef>(value("BSD Name"))), bsdName);
    EXPECT_EQ(number("BSD Major"), int64_t{major(st.st_rdev)});
    EXPECT_EQ(number("BSD Minor"), int64_t{minor(st.st_rdev)});
    // Size is the image's byte count, 8 << 20, even though the sectors are 4096 bytes.
    EXPECT_EQ(number("Size"), 8 << 20);
    EXPECT_EQ(number("Preferred Block Size"), 4096);
    EXPECT_EQ(value("Writable"), kCFBooleanFalse);
    EXPECT_EQ(value("Whole"), kCFBooleanTrue);
    EXPECT_EQ(value("Removable"), kCFBooleanFalse);
    CFRelease(props);
    IOObjectRelease(entry);
    mach_port_deallocate(mach_task_self(), master);
}

} // namespace
