// SPDX-License-Identifier: Apache-2.0
// The Mac's error numbers: the translation from Linux's, and the calls leaving them in errno
// exactly once.
#include "errno_scope.h"

#include <System/errno.h>
#include <System/mount.h>
#include <System/stat.h>
#include <System/unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// What Linux can give the file calls the natives make (stat, open, getxattr/setxattr, the
// chown/chmod/utimens family, the inode-flag ioctls, link, symlink, rename, statfs, mount)
// and the Mac's number for each, written out from the BSD table.
TEST(ErrnoFromLinux, EveryErrorTheFileCallsGiveHasItsMacNumber) {
    struct Case {
        int linuxErrno;
        int mac;
        const char* name;
    } cases[] = {
        {EPERM, 1, "EPERM"},
        {ENOENT, 2, "ENOENT"},
        {ESRCH, 3, "ESRCH"},
        {EINTR, 4, "EINTR"},
        {EIO, 5, "EIO"},
        {ENXIO, 6, "ENXIO"},
        {E2BIG, 7, "E2BIG"},
        {EBADF, 9, "EBADF"},
        {EAGAIN, 35, "EAGAIN: 11 on Linux, EDEADLK on the Mac"},
        {ENOMEM, 12, "ENOMEM"},
        {EACCES, 13, "EACCES"},
        {EFAULT, 14, "EFAULT"},
        {ENOTBLK, 15, "ENOTBLK"},
        {EBUSY, 16, "EBUSY"},
        {EEXIST, 17, "EEXIST"},
        {EXDEV, 18, "EXDEV"},
        {ENODEV, 19, "ENODEV"},
        {ENOTDIR, 20, "ENOTDIR"},
        {EISDIR, 21, "EISDIR"},
        {EINVAL, 22, "EINVAL"},
        {ENFILE, 23, "ENFILE"},
        {EMFILE, 24, "EMFILE"},
        {ENOTTY, 25, "ENOTTY"},
        {ETXTBSY, 26, "ETXTBSY"},
        {EFBIG, 27, "EFBIG"},
        {ENOSPC, 28, "ENOSPC"},
        {EROFS, 30, "EROFS"},
        {EMLINK, 31, "EMLINK"},
        {ERANGE, 34, "ERANGE"},
        {EDEADLK, 11, "EDEADLK"},
        {ENAMETOOLONG, 63, "ENAMETOOLONG"},
        {ENOLCK, 77, "ENOLCK"},
        {ENOSYS, 78, "ENOSYS"},
        {ENOTEMPTY, 66, "ENOTEMPTY"},
        {ELOOP, 62, "ELOOP"},
        {ENODATA, 96, "ENODATA"},
        {EOVERFLOW, 84, "EOVERFLOW"},
        {EILSEQ, 92, "EILSEQ"},
        {EOPNOTSUPP, 45, "EOPNOTSUPP outside sockets is ENOTSUP"},
        {ENOTSUP, 45, "ENOTSUP"},
        {ETIMEDOUT, 60, "ETIMEDOUT"},
        {EHOSTDOWN, 64, "EHOSTDOWN"},
        {EHOSTUNREACH, 65, "EHOSTUNREACH"},
        {ESTALE, 70, "ESTALE"},
        {EDQUOT, 69, "EDQUOT"},
        {ECANCELED, 89, "ECANCELED"},
        {EREMOTE, 71, "EREMOTE"},
        {ENOLINK, 97, "ENOLINK"},
        // Without a counterpart: the documented nearest one.
        {EUCLEAN, 5, "EUCLEAN (a damaged file system) is EIO"},
        {EREMOTEIO, 5, "EREMOTEIO is EIO"},
        {ENOMEDIUM, 6, "ENOMEDIUM is ENXIO"},
        {EMEDIUMTYPE, 79, "EMEDIUMTYPE is EFTYPE"},
        {ENOKEY, 13, "ENOKEY (an encrypted directory without its key) is EACCES"},
        {EKEYREJECTED, 13, "EKEYREJECTED is EACCES"},
        {EBADFD, 9, "EBADFD is EBADF"},
        {ERESTART, 4, "ERESTART is EINTR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macos::errnoFromLinux(c.linuxErrno), c.mac) << c.name;
}

TEST(ErrnoFromLinux, EveryLinuxNumberBecomesAMacError) {
    EXPECT_EQ(macos::errnoFromLinux(0), 0) << "no error stays no error";
    for (int linuxErrno = 1; linuxErrno <= 133; ++linuxErrno) {
        int mac = macos::errnoFromLinux(linuxErrno);
        EXPECT_GE(mac, 1) << linuxErrno;
        EXPECT_LE(mac, macos::MAC_ELAST) << linuxErrno;
    }
    EXPECT_EQ(macos::errnoFromLinux(41), macos::MAC_EIO) << "a number Linux does not use";
    EXPECT_EQ(macos::errnoFromLinux(4096), macos::MAC_EIO);
    EXPECT_EQ(macos::errnoFromLinux(-1), macos::MAC_EIO);
}

TEST(LinuxErrnoFromMac, NamesTheLinuxErrorAMacNumberStandsFor) {
    for (int linuxErrno : {EPERM, EAGAIN, EDEADLK, ELOOP, ENAMETOOLONG, ENOTEMPTY, EDQUOT, ENOTSUP})
        EXPECT_EQ(macos::linuxErrnoFromMac(macos::errnoFromLinux(linuxErrno)), linuxErrno)
            << linuxErrno;
    EXPECT_EQ(macos::linuxErrnoFromMac(macos::MAC_EOPNOTSUPP), 0) << "sockets only on the Mac";
    EXPECT_EQ(macos::linuxErrnoFromMac(0), 0);
    EXPECT_EQ(macos::linuxErrnoFromMac(-5), 0);
}

class Directory : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/errno-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// Each public call leaves the Mac's number, whether its failure comes from the kernel or
// from its own checks.
TEST_F(Directory, CallsLeaveTheMacNumberInErrno) {
    ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
    struct macos::stat sb;
    EXPECT_EQ(macos::lstat((dir + "/loop/x").c_str(), &sb), -1);
    EXPECT_EQ(errno, macos::MAC_ELOOP);
    EXPECT_EQ(macos::lstat((dir + "/" + std::string(300, 'n')).c_str(), &sb), -1);
    EXPECT_EQ(errno, macos::MAC_ENAMETOOLONG);

    macos::attrlist list{macos::ATTR_BIT_MAP_COUNT, 0, macos::ATTR_CMN_NAME, 0, 0, 0, 0};
    char buffer[64];
    EXPECT_EQ(macos::getattrlist((dir + "/loop").c_str(), &list, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, macos::MAC_ELOOP) << "following the link";
    struct macos::statfs record;
    EXPECT_EQ(macos::statfs((dir + "/loop").c_str(), &record), -1);
    EXPECT_EQ(errno, macos::MAC_ELOOP);
    EXPECT_EQ(macos::chflags((dir + "/loop").c_str(), 0), -1);
    EXPECT_EQ(errno, macos::MAC_ELOOP);
}

// A success leaves the caller's errno as it was: a Mac number already there is not read as
// Linux's and translated again (35, the Mac's EAGAIN, would become 11).
TEST_F(Directory, ASuccessLeavesTheCallersErrnoUntranslated) {
    struct macos::stat sb;
    errno = macos::MAC_EAGAIN;
    ASSERT_EQ(macos::lstat(dir.c_str(), &sb), 0);
    EXPECT_EQ(errno, macos::MAC_EAGAIN);
}

// One call made inside another is translated once, when the outer one returns.
TEST(MacErrnoScope, OnlyTheOutermostTranslates) {
    {
        macos::detail::MacErrnoScope outer;
        {
            macos::detail::MacErrnoScope inner;
            errno = EDEADLK; // Linux's 35
        }
        EXPECT_EQ(errno, EDEADLK) << "still Linux's inside the outer call";
    }
    EXPECT_EQ(errno, macos::MAC_EDEADLK);
}

} // namespace
