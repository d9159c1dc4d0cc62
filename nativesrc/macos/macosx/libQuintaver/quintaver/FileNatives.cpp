// The natives of com.quenlark.quintaver.FileNatives: a file's full status as one array of
// 64-bit values, and its BSD flags set, following a final symbolic link or not.
#include "JNIFrame.h"

#include <System/stat.h>
#include <cstddef>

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

} // extern "C"
