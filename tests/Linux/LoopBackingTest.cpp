// SPDX-License-Identifier: Apache-2.0
// The file behind a loop device, told by the identity the device recorded: it stays the same
// file after its name is gone, and a file planted under the name sysfs shows is not it.
#include <Linux/BlockDevices.h>
#include <Linux/UniqueFd.h>

#include <TestSupport/TestSupport.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOwner = 4321;

TEST(LoopBacking, TheIdentityNamesTheFileWhateverBecomesOfItsName) {
    SKIP_UNLESS_LOOP_DEVICES();
    testsupport::TempDir dir("loop-backing");
    std::string image = dir.file("image");
    ASSERT_TRUE(testsupport::createImage(image, 1 << 20));
    ASSERT_EQ(chown(image.c_str(), kOwner, kOwner), 0);
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);

    auto identity = linuxsys::loopBackingIdentity(loop.name());
    ASSERT_TRUE(identity) << strerror(errno);
    EXPECT_EQ(*identity, (linuxsys::FileIdentity{st.st_dev, st.st_ino}));
    EXPECT_EQ(linuxsys::ownerOfLinkedFile(image, *identity), kOwner);

    // Another file of the owner's is not the image, whatever its name.
    std::string other = dir.file("other");
    ASSERT_TRUE(testsupport::createImage(other, 1));
    ASSERT_EQ(chown(other.c_str(), kOwner, kOwner), 0);
    EXPECT_FALSE(linuxsys::ownerOfLinkedFile(other, *identity));

    // Deleted: the device still records the file, which no name reaches any more; a file made
    // under the name sysfs now shows for it is someone else's.
    ASSERT_EQ(unlink(image.c_str()), 0);
    EXPECT_EQ(linuxsys::loopBackingIdentity(loop.name()), identity);
    auto backing = linuxsys::readBlockDevice(linuxsys::kSysfsRoot, loop.name());
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->backingFile, image + " (deleted)");
    ASSERT_EQ(rename(other.c_str(), backing->backingFile.c_str()), 0);
    EXPECT_FALSE(linuxsys::ownerOfLinkedFile(backing->backingFile, *identity));
    EXPECT_EQ(errno, ENOENT);
}

TEST(LoopBacking, NoIdentityWithoutAFileOrAPlainName) {
    SKIP_UNLESS_LOOP_DEVICES();
    linuxsys::UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(control);
    int free = ioctl(control.get(), LOOP_CTL_GET_FREE);
    ASSERT_GE(free, 0);
    // Another process may take that device meanwhile; then it has a file and the check says
    // nothing.
    errno = 0;
    auto none = linuxsys::loopBackingIdentity("loop" + std::to_string(free));
    if (none) GTEST_SKIP() << "loop" << free << " was taken meanwhile";
    EXPECT_EQ(errno, ENXIO);
    EXPECT_FALSE(linuxsys::loopBackingIdentity("../loop0"));
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
