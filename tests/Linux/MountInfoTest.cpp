// SPDX-License-Identifier: Apache-2.0
// The mountinfo reader: lines with their escapes and malformed ones, whole files read or
// refused, and the mount point each device number is given.
#include <Linux/MountInfo.h>

#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using linuxsys::MountEntry;

TEST(MountInfoLine, FieldsParseWithTheKernelsEscapesUndone) {
    struct Case {
        const char* line;
        const char* root;
        const char* mountPoint;
        const char* fsType;
        const char* source;
        const char* superOptions;
    } cases[] = {
        {"36 35 98:0 /mnt1 /mnt/with\\040space rw,noatime master:1 shared:2 - ext3 /dev/root "
         "rw,errors=continue",
         "/mnt1", "/mnt/with space", "ext3", "/dev/root", "rw,errors=continue"},
        // No optional fields; tab, newline and backslash escaped; an escaped source.
        {"36 35 98:0 / /a\\011b\\012c\\134d rw - fuse.sshfs me@host:/x\\040y rw", "/",
         "/a\tb\nc\\d", "fuse.sshfs", "me@host:/x y", "rw"},
        // No super options; a backslash not followed by three octal digits stays as it is.
        {"36 35 98:0 / /odd\\09x\\1 rw - tmpfs tmpfs", "/", "/odd\\09x\\1", "tmpfs", "tmpfs", ""},
    };
    for (const auto& c : cases) {
        std::optional<MountEntry> entry = linuxsys::parseMountInfoLine(c.line);
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(entry->id, 36u);
        EXPECT_EQ(entry->parentId, 35u);
        EXPECT_EQ(entry->device(), makedev(98, 0));
        EXPECT_EQ(entry->root, c.root) << c.line;
        EXPECT_EQ(entry->mountPoint, c.mountPoint) << c.line;
        EXPECT_EQ(entry->fsType, c.fsType) << c.line;
        EXPECT_EQ(entry->source, c.source) << c.line;
        EXPECT_EQ(entry->superOptions, c.superOptions) << c.line;
    }
    EXPECT_EQ(linuxsys::parseMountInfoLine(cases[0].line)->mountOptions, "rw,noatime");
}

TEST(MountInfoLine, MalformedLinesGiveNothing) {
    for (const char* line : {
             "",
             "36 35 98:0 / / rw",                    // no separator
             "36 35 98:0 / / rw -",                  // nothing after it
             "36 35 98:0 / / rw - ext4",             // no source
             "x 35 98:0 / / rw - ext4 /dev/x rw",    // id not a number
             "36 35 98 / / rw - ext4 /dev/x rw",     // device without minor
             "36 35 98:x / / rw - ext4 /dev/x rw",   // minor not a number
             "36 35 98:0:1 / / rw - ext4 /dev/x rw", // not major:minor
             "36 35 -98:0 / / rw - ext4 /dev/x rw",  // negative major
             "36 35 98:0 / / - ext4 /dev/x rw",      // too few fields before the separator
             "99999999999999999999999 35 98:0 / / rw - ext4 /dev/x rw", // id out of range
         })
        EXPECT_FALSE(linuxsys::parseMountInfoLine(line)) << '"' << line << '"';
}

class MountInfoFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }
    testsupport::TempDir temp_{"mountinfo-test"};
    std::filesystem::path dir_;
};

TEST_F(MountInfoFile, TheWholeTableInOrderMalformedLinesSkipped) {
    std::string path = write("mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                          "garbage\n"
                                          "2 1 0:5 / /proc rw - proc proc rw"); // no final newline
    auto table = linuxsys::readMountInfo(path);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 2u);
    EXPECT_EQ((*table)[0].mountPoint, "/");
    EXPECT_EQ((*table)[1].mountPoint, "/proc");

    auto empty = linuxsys::readMountInfo(write("empty", ""));
    ASSERT_TRUE(empty) << "an empty table is a table";
    EXPECT_TRUE(empty->empty());
}

TEST_F(MountInfoFile, AFailedOpenOrReadIsNoTable) {
    errno = 0;
    EXPECT_FALSE(linuxsys::readMountInfo((dir_ / "missing").string()));
    EXPECT_EQ(errno, ENOENT);
    // A directory opens but fails on read: a failure, never an empty table.
    errno = 0;
    EXPECT_FALSE(linuxsys::readMountInfo(dir_.string()));
    EXPECT_EQ(errno, EISDIR);
}

TEST(MountInfo, ThisProcessHasARootMount) {
    auto table = linuxsys::readMountInfo();
    ASSERT_TRUE(table);
    bool root = false;
    for (const auto& entry : *table)
        root |= entry.mountPoint == "/";
    EXPECT_TRUE(root);
}

MountEntry mount(uint32_t minor, const char* root, const char* mountPoint) {
    MountEntry entry;
    entry.major = 8;
    entry.minor = minor;
    entry.root = root;
    entry.mountPoint = mountPoint;
    return entry;
}

TEST(MountPointsByDevice, FirstMountWinsAndARootMountBeatsABindMount) {
    auto points = linuxsys::mountPointsByDevice({
        mount(1, "/", "/media/a"),
        mount(1, "/", "/media/a-again"), // later mount of the same root: ignored
        mount(2, "/sub", "/srv/bind"),   // a bind mount first...
        mount(2, "/", "/media/b"),       // ...gives way to the root mount
        mount(2, "/", "/media/b-again"), // which then stays
        mount(2, "/other", "/srv/bind-again"),
        mount(3, "/sub", "/srv/only-bind"), // only bind mounts: the first of them
        mount(3, "/sub2", "/srv/only-bind-2"),
    });
    EXPECT_EQ(points, (std::map<dev_t, std::string>{{makedev(8, 1), "/media/a"},
                                                    {makedev(8, 2), "/media/b"},
                                                    {makedev(8, 3), "/srv/only-bind"}}));
    EXPECT_TRUE(linuxsys::mountPointsByDevice({}).empty());
}

TEST(MountInfo, NetworkFileSystemsAreKnownByType) {
    for (const char* type : {"nfs", "nfs4", "cifs", "fuse.sshfs", "fuse", "9p"})
        EXPECT_TRUE(linuxsys::isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "tmpfs", "btrfs", "fuseblk", ""})
        EXPECT_FALSE(linuxsys::isNetworkFileSystem(type)) << type;
}

} // namespace
