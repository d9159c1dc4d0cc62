// SPDX-License-Identifier: Apache-2.0
// lstat's Mac-shaped record: time and device-number narrowing, BSD flags from statx
// attributes, and the record compared field by field with Linux's.
#include "bsd_flags.h"
#include "narrow.h"

#include <System/errno.h>
#include <System/stat.h>
#include <TestSupport/TempDir.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/stat.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// narrowTime clamps 64-bit seconds into int32. In-range values, negative ones included, pass
// unchanged; values outside the range go to the nearest limit, so 2^40 becomes INT32_MAX and
// INT32_MIN - 1 becomes INT32_MIN.
TEST(Narrowing, TimesSaturateInsteadOfWrapping) {
    struct Case {
        int64_t seconds;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {-86400, -86400},
        {INT32_MAX, INT32_MAX},
        {int64_t{INT32_MAX} + 1, INT32_MAX},
        {int64_t{INT32_MIN} - 1, INT32_MIN},
        {int64_t{1} << 40, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macos::detail::narrowTime(c.seconds), c.expected) << c.seconds;
}

// makeDev puts the major number in the top 8 bits and the minor in the low 24, so makeDev(8, 1) is
// 0x08000001.
TEST(Narrowing, DeviceNumbersInTheMacEncoding) {
    EXPECT_EQ(macos::detail::makeDev(8, 1), (8 << 24) | 1);
    EXPECT_EQ(macos::detail::makeDev(7, 0x123456), (7 << 24) | 0x123456);
    EXPECT_EQ(macos::detail::makeDev(0, 0), 0);
    // A major that needs the sign bit arrives as a negative dev_t, bit for bit.
    EXPECT_LT(macos::detail::makeDev(0xfe, 0), 0);
}

TEST(BsdFlags, StatxAttributesMapToTheirFlags) {
    using namespace macos;
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(0), 0u);
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(STATX_ATTR_NODUMP), UF_NODUMP);
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(STATX_ATTR_IMMUTABLE), SF_IMMUTABLE);
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(STATX_ATTR_APPEND), SF_APPEND);
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(STATX_ATTR_NODUMP | STATX_ATTR_APPEND),
              UF_NODUMP | SF_APPEND);
    // Attributes without a BSD counterpart are dropped.
    EXPECT_EQ(detail::bsdFlagsFromStatxAttributes(STATX_ATTR_AUTOMOUNT), 0u);
}

// Each test gets its own temporary directory, which is removed when tmp is destroyed.
class LstatTest : public ::testing::Test {
  protected:
    testsupport::TempDir tmp{"quintaver-stat"};
    std::string dir = tmp.path().string();
};

TEST_F(LstatTest, MatchesTheLinuxRecordForAFile) {
    std::string file = dir + "/f";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);

    struct macos::stat sb;
    ASSERT_EQ(macos::lstat(file.c_str(), &sb), 0);
    struct ::stat ls;
    ASSERT_EQ(::lstat(file.c_str(), &ls), 0);
    // The Mac record's inode field holds 32 bits, so Linux's inode number is truncated before the
    // comparison.
    EXPECT_EQ(sb.st_ino, static_cast<uint32_t>(ls.st_ino));
    EXPECT_EQ(sb.st_mode, ls.st_mode);
    EXPECT_EQ(sb.st_nlink, ls.st_nlink);
    EXPECT_EQ(sb.st_uid, ls.st_uid);
    EXPECT_EQ(sb.st_gid, ls.st_gid);
    EXPECT_EQ(sb.st_size, 5);
    EXPECT_EQ(sb.st_blocks, ls.st_blocks);
    EXPECT_EQ(sb.st_blksize, static_cast<uint32_t>(ls.st_blksize));
    EXPECT_EQ(sb.st_mtimespec.tv_sec, ls.st_mtim.tv_sec);
    EXPECT_EQ(sb.st_mtimespec.tv_nsec, ls.st_mtim.tv_nsec);
    // Linux's device number is split with major and minor and repacked in the Mac encoding before
    // the comparison.
    EXPECT_EQ(sb.st_dev, macos::detail::makeDev(major(ls.st_dev), minor(ls.st_dev)));
}

TEST_F(LstatTest, DescribesASymbolicLinkItself) {
    std::string link = dir + "/l";
    ASSERT_EQ(symlink("/no/such/target", link.c_str()), 0);
    struct macos::stat sb;
    ASSERT_EQ(macos::lstat(link.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & S_IFMT, S_IFLNK);
    // lstat does not follow the dangling link. The size is the length of the target text
    // "/no/such/target", 15 characters, with no NUL.
    EXPECT_EQ(sb.st_size, 15);
}

TEST_F(LstatTest, FailsWithTheErrorNumber) {
    struct macos::stat sb;
    // errno is cleared first, so a value left by an earlier call cannot make the check pass.
    errno = 0;
    EXPECT_EQ(macos::lstat((dir + "/missing").c_str(), &sb), -1);
    EXPECT_EQ(errno, macos::MAC_ENOENT);
    std::string file = dir + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    // A path that passes through a regular file fails with the Mac's ENOTDIR.
    EXPECT_EQ(macos::lstat((file + "/below").c_str(), &sb), -1);
    EXPECT_EQ(errno, macos::MAC_ENOTDIR);
}

} // namespace
