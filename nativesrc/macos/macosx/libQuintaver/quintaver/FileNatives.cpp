// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.FileNatives: a file's full status as one array of
// 64-bit values, its BSD flags set, following a final symbolic link or not, and the mount table
// as rows of numbers and names.
#include "JNIFrame.h"

#include <System/mount.h>
#include <System/stat.h>
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace {

// The status record's members in the order FileNatives reads them (its STATUS_* indexes).
enum StatusIndex : jsize {
    device,
    inode,
    mode,
    linkCount,
    uid,
    gid,
    specialDevice,
    size,
    blocks,
    blockSize,
    flags,
    generation,
    accessSeconds,
    accessNanos,
    modifySeconds,
    modifyNanos,
    changeSeconds,
    changeNanos,
    birthKnown,
    birthSeconds,
    birthNanos,
    statusLength
};

// A mount's numbers in the order FileNatives reads them (its MOUNT_* indexes), and its names.
enum MountIndex : jsize {
    mountBlockSize,
    mountIoSize,
    mountBlocks,
    mountBlocksFree,
    mountBlocksAvailable,
    mountFiles,
    mountFilesFree,
    mountFlags,
    mountNumbers
};
enum MountName : jsize { mountType, mountOn, mountFrom, mountNames };

// Far beyond any machine's mount table: the bound on what a caller's arrays make us allocate.
constexpr jsize maxMounts = 65536;

} // namespace

extern "C" {

// 0 with the record in out, or the error number with out untouched.
JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_FileNatives_status(JNIEnv* env, jclass,
                                                                      jstring file,
                                                                      jboolean followLinks,
                                                                      jlongArray out) {
    jni::UTF8Chars path(env, file);
    if (!path) return path.errorNumber();
    struct macos::stat64 sb;
    int result = followLinks ? macos::stat64(path, &sb) : macos::lstat64(path, &sb);
    if (jint error = jni::errorNumber(result)) return error;

    jlong record[statusLength];
    record[device] = static_cast<jlong>(sb.st_dev);
    record[inode] = static_cast<jlong>(sb.st_ino);
    record[mode] = sb.st_mode;
    record[linkCount] = sb.st_nlink;
    record[uid] = sb.st_uid;
    record[gid] = sb.st_gid;
    record[specialDevice] = static_cast<jlong>(sb.st_rdev);
    record[size] = sb.st_size;
    record[blocks] = sb.st_blocks;
    record[blockSize] = sb.st_blksize;
    record[flags] = sb.st_flags;
    record[generation] = sb.st_gen;
    record[accessSeconds] = sb.st_atimespec.tv_sec;
    record[accessNanos] = sb.st_atimespec.tv_nsec;
    record[modifySeconds] = sb.st_mtimespec.tv_sec;
    record[modifyNanos] = sb.st_mtimespec.tv_nsec;
    record[changeSeconds] = sb.st_ctimespec.tv_sec;
    record[changeNanos] = sb.st_ctimespec.tv_nsec;
    record[birthKnown] = sb.st_birthtime_known ? 1 : 0;
    record[birthSeconds] = sb.st_birthtimespec.tv_sec;
    record[birthNanos] = sb.st_birthtimespec.tv_nsec;
    return jni::storeLongs(env, out, record, statusLength) ? 0 : jni::nullArgument;
}

// 0, or the error number.
JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_FileNatives_setFlags(JNIEnv* env, jclass,
                                                                        jstring file,
                                                                        jboolean followLinks,
                                                                        jint flags) {
    jni::UTF8Chars path(env, file);
    if (!path) return path.errorNumber();
    auto bsdFlags = static_cast<uint32_t>(flags);
    return jni::errorNumber(followLinks ? macos::chflags(path, bsdFlags)
                                        : macos::lchflags(path, bsdFlags));
}

// The mount table, up to as many mounts as both arrays have rows for: returns how many mounts
// there are (more than were written when the rows were too few), or the negated error number.
JNIEXPORT jint JNICALL Java_com_quenlark_quintaver_FileNatives_mountTable(JNIEnv* env, jclass,
                                                                          jboolean refresh,
                                                                          jlongArray numbers,
                                                                          jobjectArray names) {
    if (!numbers || !names) return -jni::nullArgument;
    jsize rows = std::min({env->GetArrayLength(numbers) / mountNumbers,
                           env->GetArrayLength(names) / mountNames, maxMounts});
    int flags = refresh ? macos::MNT_WAIT : macos::MNT_NOWAIT;
    int total = macos::getfsstat64(nullptr, 0, flags);
    if (total < 0) return -jni::errorNumber(total);
    // No room for a row: only the count (getfsstat64 would take an empty buffer as a null one,
    // which asks for the count alone).
    if (rows == 0 || total == 0) return total;
    std::vector<struct macos::statfs64> table(static_cast<size_t>(std::min(total, int{rows})));
    int written = macos::getfsstat64(
        table.data(), static_cast<int>(table.size() * sizeof(struct macos::statfs64)), flags);
    if (written < 0) return -jni::errorNumber(written);
    assert(static_cast<size_t>(written) <= table.size());
    for (jsize i = 0; i < written; ++i) {
        const auto& fs = table[static_cast<size_t>(i)];
        const jlong row[mountNumbers] = {
            fs.f_bsize,
            fs.f_iosize,
            static_cast<jlong>(fs.f_blocks),
            static_cast<jlong>(fs.f_bfree),
            static_cast<jlong>(fs.f_bavail),
            static_cast<jlong>(fs.f_files),
            static_cast<jlong>(fs.f_ffree),
            fs.f_flags,
        };
        jni::storeLongs(env, numbers, row, mountNumbers, i * mountNumbers);
        jni::storeString(env, names, i * mountNames + mountType, fs.f_fstypename);
        jni::storeString(env, names, i * mountNames + mountOn, fs.f_mntonname);
        jni::storeString(env, names, i * mountNames + mountFrom, fs.f_mntfromname);
    }
    // The table may have grown between the two reads: the caller asks again with more rows.
    return std::max(total, written == rows ? written + 1 : written);
}

} // extern "C"
