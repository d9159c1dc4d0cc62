// SPDX-License-Identifier: Apache-2.0
// The Mac file status record and the BSD file flags, filled from Linux statx.
#pragma once
#include <System/types.h>

namespace macos {

struct stat {
    dev_t st_dev;
    ino_t st_ino;
    mode_t st_mode;
    nlink_t st_nlink;
    uid_t st_uid;
    gid_t st_gid;
    dev_t st_rdev;
    timespec st_atimespec;
    timespec st_mtimespec;
    timespec st_ctimespec;
    off_t st_size;
    blkcnt_t st_blocks;
    blksize_t st_blksize;
    uint32_t st_flags;
    uint32_t st_gen;
    int32_t st_lspare;
    int64_t st_qspare[2];
};

// Status of the object named by path, not following a final symbolic link.
// 0, or -1 with errno set.
int lstat(const char* path, struct stat* sb);

// The status record of 64-bit programs: inode numbers and times at full width, and the birth
// time. Two things are this platform's own: st_dev and st_rdev are 64 bits wide and hold the
// system's own device numbers (the ones its C library's stat gives), which a 32-bit dev_t
// cannot carry whole; and st_birthtime_known says whether st_birthtimespec holds a birth time,
// since not every file system keeps one (it is {0, 0} when not).
struct stat64 {
    dev64_t st_dev;
    mode_t st_mode;
    nlink_t st_nlink;
    ino64_t st_ino;
    uid_t st_uid;
    gid_t st_gid;
    dev64_t st_rdev;
    timespec64 st_atimespec;
    timespec64 st_mtimespec;
    timespec64 st_ctimespec;
    timespec64 st_birthtimespec;
    off_t st_size;
    blkcnt_t st_blocks;
    blksize_t st_blksize;
    uint32_t st_flags;
    uint32_t st_gen;
    bool st_birthtime_known;
};

// Status of the object named by path, not following a final symbolic link (lstat64) or
// following it (stat64). 0, or -1 with errno set.
int lstat64(const char* path, struct stat64* sb);
int stat64(const char* path, struct stat64* sb);

// Replaces the BSD flags of the object named by path (following a final symbolic link) with
// flags. 0, or -1 with errno set: ENOTSUP for a flag without a Linux inode-flag counterpart
// or for an object that is neither a regular file nor a directory, EPERM where the caller may
// not change them. (Every call here leaves the Mac's error numbers: <System/errno.h>.)
int chflags(const char* path, uint32_t flags);

// chflags on a final symbolic link itself, which holds no flags here: for a link, -1 with
// ENOTSUP; for anything else, as chflags.
int lchflags(const char* path, uint32_t flags);

// BSD file flags (st_flags, chflags).
inline constexpr uint32_t UF_SETTABLE = 0x0000ffff;
inline constexpr uint32_t UF_NODUMP = 0x00000001;
inline constexpr uint32_t UF_IMMUTABLE = 0x00000002;
inline constexpr uint32_t UF_APPEND = 0x00000004;
inline constexpr uint32_t UF_OPAQUE = 0x00000008;
inline constexpr uint32_t UF_COMPRESSED = 0x00000020;
inline constexpr uint32_t UF_HIDDEN = 0x00008000;
inline constexpr uint32_t SF_SETTABLE = 0xffff0000;
inline constexpr uint32_t SF_ARCHIVED = 0x00010000;
inline constexpr uint32_t SF_IMMUTABLE = 0x00020000;
inline constexpr uint32_t SF_APPEND = 0x00040000;

} // namespace macos
