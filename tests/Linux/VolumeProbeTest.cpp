// SPDX-License-Identifier: Apache-2.0
// The volume probe: what it reads of a block device's file system, and what it refuses to open
// (nothing but a block device, and none that would keep it waiting).
#include <Linux/VolumeProbe.h>

#include <TestSupport/TestSupport.h>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(VolumeProbe, ReadsTheFileSystemOfALoopDevice) {
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir("volume-probe");
    std::string image = dir.file("image");
    ASSERT_TRUE(testsupport::createImage(image, 8 << 20));
    const std::string uuid = "3f0c2a52-58e4-4f3e-9d4a-0a1b2c3d4e5f";
    std::string mkfs =
        "mkfs.ext4 -q -F -U " + uuid + " -L 'My Disk' '" + image + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing or could not format";
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();

    auto contents = linuxsys::probeVolume(loop.path());
    ASSERT_TRUE(contents) << strerror(errno);
    EXPECT_EQ(contents->fsType, "ext4");
    EXPECT_EQ(contents->uuid, uuid);
    EXPECT_EQ(contents->label, "My Disk"); // as the file system has it, space and all
    EXPECT_EQ(contents->partitioning, "");
}

TEST(VolumeProbe, ABlockDeviceWithNothingOnItHoldsNothing) {
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir("volume-probe");
    std::string image = dir.file("zeros");
    ASSERT_TRUE(testsupport::createImage(image, 1 << 20));
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    auto contents = linuxsys::probeVolume(loop.path());
    ASSERT_TRUE(contents) << strerror(errno);
    EXPECT_EQ(contents->fsType, "");
    EXPECT_EQ(contents->uuid, "");
    EXPECT_EQ(contents->label, "");
}

// None of these is opened; the FIFO has no writer, so opening it to read would wait forever.
TEST(VolumeProbe, OpensNothingButABlockDevice) {
    testsupport::TempDir dir("volume-probe");
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string file = dir.file("file");
    ASSERT_TRUE(testsupport::createImage(file, 1 << 20));
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {fifo, ENOTBLK},
        {file, ENOTBLK},
        {"/dev/null", ENOTBLK},
        {dir.file("missing"), ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(linuxsys::probeVolume(c.path)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
}

} // namespace
