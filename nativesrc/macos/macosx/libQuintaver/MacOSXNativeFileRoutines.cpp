// SPDX-License-Identifier: Apache-2.0
// File status, user records, path operations, attribute lists, file-system tables, mounting.
#include "Diagnostics.h"
#include "JNIFrame.h"

#include <System/attr.h>
#include <System/mount.h>
#include <System/pwd.h>
#include <System/stat.h>
#include <System/unistd.h>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The ten members of an account record, in the order the structure object expects them.
void storePasswd(JNIEnv* env, jobject passwordStructure, const macos::passwd& pw) {
    // The two time members, pw_change and pw_expire, go into the fields with a _sec suffix. The
    // other eight keep the record's own member names.
    jni::Fields out(env, passwordStructure);
    out.setString("pw_name", pw.pw_name);
    out.setString("pw_passwd", pw.pw_passwd);
    out.setInt("pw_uid", pw.pw_uid);
    out.setInt("pw_gid", pw.pw_gid);
    out.setInt("pw_change_sec", pw.pw_change);
    out.setString("pw_class", pw.pw_class);
    out.setString("pw_gecos", pw.pw_gecos);
    out.setString("pw_dir", pw.pw_dir);
    out.setString("pw_shell", pw.pw_shell);
    out.setInt("pw_expire_sec", pw.pw_expire);
}

// link, symlink and rename: two paths, one Linux POSIX call, its error number in the Mac's
// numbering.
template <typename Call> jint twoPaths(JNIEnv* env, jstring first, jstring second, Call call) {
    // Each path is read before the call, and a path that cannot be read returns its own error
    // number at once. The second path is not read when the first fails, so the call never runs
    // with only one path.
    jni::UTF8Chars from(env, first);
    if (!from) return from.errorNumber();
    jni::UTF8Chars to(env, second);
    if (!to) return to.errorNumber();
    // The call receives the two UTF8Chars holders themselves, which must convert to the character
    // pointers the POSIX function takes.
    return jni::posixErrorNumber(call(from, to));
}

// getattrlist and setattrlist: the request record from the five groups, the Java array as the
// attribute buffer.
template <typename Call>
jint attributeList(JNIEnv* env, jstring file, jbyteArray infoBuf, jint commonFlags,
                   jint volumeFlags, jint dirFlags, jint fileFlags, jint forkFlags, jint options,
                   Call call) {
    jni::UTF8Chars path(env, file);
    // The path's error comes first. A null or unreadable buffer array gives jni::nullArgument only
    // once the path has been read.
    if (!path) return path.errorNumber();
    jni::ByteArrayElements buffer(env, infoBuf);
    if (!buffer) return jni::nullArgument;
    // Value-initialised, so every member not set below is zero.
    macos::attrlist request{};
    // getattrlist and setattrlist refuse a request whose bitmapcount is not ATTR_BIT_MAP_COUNT.
    request.bitmapcount = macos::ATTR_BIT_MAP_COUNT;
    request.commonattr = static_cast<uint32_t>(commonFlags);
    request.volattr = static_cast<uint32_t>(volumeFlags);
    request.dirattr = static_cast<uint32_t>(dirFlags);
    request.fileattr = static_cast<uint32_t>(fileFlags);
    request.forkattr = static_cast<uint32_t>(forkFlags);
    // The buffer size is the Java array's length in bytes. Each flag word passes as its bit
    // pattern, so a negative jint keeps its high bit.
    return jni::errorNumber(call(path.get(), &request, buffer.get(),
                                 static_cast<size_t>(buffer.length()),
                                 static_cast<uint32_t>(options)));
}

// The VM hands out array elements as its own heap copy, aligned for any record.
template <typename Record> Record* recordsIn(const jni::ByteArrayElements& elements) {
    // The alignment is checked only in builds without NDEBUG. A null elements pointer, as
    // getfsstat gets for a null array, passes, because 0 is a multiple of any alignment.
    assert(reinterpret_cast<uintptr_t>(elements.get()) % alignof(Record) == 0);
    return reinterpret_cast<Record*>(elements.get());
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_lstat(
    JNIEnv* env, jobject, jstring file, jobject returnStruct) {
    jni::UTF8Chars path(env, file);
    // lstat reports the link itself, not its target. A null structure is refused only after the
    // path has been read.
    if (!path) return path.errorNumber();
    if (!returnStruct) return jni::nullArgument;
    struct macos::stat sb;
    // A failing lstat returns before any field is written, so the structure object keeps its old
    // values.
    if (jint error = jni::errorNumber(macos::lstat(path, &sb))) return error;

    jni::Fields out(env, returnStruct);
    out.setInt("st_dev", sb.st_dev);
    out.setInt("st_ino", sb.st_ino);
    // The braces reject any narrowing, so these two members must fit a jint without loss; the
    // others are passed as they are.
    out.setInt("st_mode", jint{sb.st_mode});
    out.setInt("st_nlink", jint{sb.st_nlink});
    out.setInt("st_uid", sb.st_uid);
    out.setInt("st_gid", sb.st_gid);
    out.setInt("st_rdev", sb.st_rdev);
    // Each timestamp is split into a seconds field and a nanoseconds field, the latter from 0 to
    // 999999999.
    out.setInt("st_atime", sb.st_atimespec.tv_sec);
    out.setInt("st_atimensec", sb.st_atimespec.tv_nsec);
    out.setInt("st_mtime", sb.st_mtimespec.tv_sec);
    out.setInt("st_mtimensec", sb.st_mtimespec.tv_nsec);
    out.setInt("st_ctime", sb.st_ctimespec.tv_sec);
    out.setInt("st_ctimensec", sb.st_ctimespec.tv_nsec);
    // Only the size and the block count go to long fields; every other member goes to an int
    // field.
    out.setLong("st_size", sb.st_size);
    out.setLong("st_blocks", sb.st_blocks);
    out.setInt("st_blksize", sb.st_blksize);
    out.setInt("st_flags", sb.st_flags);
    out.setInt("st_gen", sb.st_gen);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_getpwnam(
    JNIEnv* env, jobject, jstring user, jobject passwordStructure) {
    const macos::passwd* pw;
    {
        jni::UTF8Chars name(env, user);
        // A null name, a null structure and an unknown user all give jni::refused, and none of
        // them writes to the structure.
        if (!name || !passwordStructure) return jni::refused;
        pw = macos::getpwnam(name);
    } // the name is released before the record is copied: the record does not depend on it
    if (!pw) return jni::refused;
    storePasswd(env, passwordStructure, *pw);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_getpwuid(
    JNIEnv* env, jobject, jint userID, jobject passwordStructure) {
    // The structure is checked before the lookup, so a null one never costs a user-database read.
    if (!passwordStructure) return jni::refused;
    const macos::passwd* pw = macos::getpwuid(static_cast<macos::uid_t>(userID));
    if (!pw) return jni::refused;
    storePasswd(env, passwordStructure, *pw);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_link(
    JNIEnv* env, jobject, jstring existingStr, jstring newStr) {
    // existingStr is the current name and newStr the new one, in the POSIX argument order.
    return twoPaths(env, existingStr, newStr, ::link);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_symlink(
    JNIEnv* env, jobject, jstring existingStr, jstring newStr) {
    // existingStr becomes the link's contents and need not name an existing file.
    return twoPaths(env, existingStr, newStr, ::symlink);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_rename(
    JNIEnv* env, jobject, jstring srcStr, jstring destStr) {
    // The first path is the source and the second the destination, as rename expects.
    return twoPaths(env, srcStr, destStr, ::rename);
}

// Contents that fill the whole buffer may have been cut short, so they give null rather than a
// wrong target.
JNIEXPORT jstring JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_readlink(
    JNIEnv* env, jobject, jstring file) {
    jni::UTF8Chars path(env, file);
    if (!path) return nullptr;
    char contents[1024];
    // readlink does not add a terminator, so at most 1023 bytes are kept, leaving room for the one
    // written below.
    ssize_t length = ::readlink(path, contents, sizeof contents);
    // A failure (-1) and an empty result both give null. A 1024-byte result is the case that may
    // have been cut short.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof contents)) return nullptr;
    contents[length] = '\0';
    // A link holds any bytes, not necessarily modified UTF-8.
    return jni::newString(env, contents);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_utimes(
    JNIEnv* env, jobject, jstring filePathString, jint accessSecs, jint accessUSecs,
    jint modifySecs, jint modifyUSecs) {
    jni::UTF8Chars path(env, filePathString);
    if (!path) return jni::rawFailure;
    // Access time first, then modification time, each as seconds and microseconds, the order
    // utimes expects.
    const timeval times[2] = {{accessSecs, accessUSecs}, {modifySecs, modifyUSecs}};
    // utimes's own result is returned as it is: 0 on success, -1 on failure.
    return ::utimes(path, times);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_chmod(
    JNIEnv* env, jobject, jstring filePathString, jint mode) {
    jni::UTF8Chars path(env, filePathString);
    if (!path) return jni::rawFailure;
    // Only the low 16 bits of mode reach chmod. For example, 0x101ED becomes 0x01ED, which is
    // 0755.
    return ::chmod(path, static_cast<uint16_t>(mode));
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_chown(
    JNIEnv* env, jobject, jstring filePathString, jint uid, jint gid) {
    jni::UTF8Chars path(env, filePathString);
    if (!path) return jni::rawFailure;
    return ::chown(path, static_cast<macos::uid_t>(uid), static_cast<macos::gid_t>(gid));
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_chflags(
    JNIEnv* env, jobject, jstring filePathString, jint flags) {
    jni::UTF8Chars path(env, filePathString);
    if (!path) return jni::rawFailure;
    // flags passes as its 32-bit pattern.
    return macos::chflags(path, static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_getattrlist(
    JNIEnv* env, jobject, jstring file, jbyteArray infoBuf, jint commonFlags, jint volumeFlags,
    jint dirFlags, jint fileFlags, jint forkFlags, jint options) {
    // getattrlist and setattrlist build the same request and differ only in the call. Here the
    // array is the buffer that receives the attributes.
    return attributeList(env, file, infoBuf, commonFlags, volumeFlags, dirFlags, fileFlags,
                         forkFlags, options, macos::getattrlist);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_setattrlist(
    JNIEnv* env, jobject, jstring file, jbyteArray infoBuf, jint commonFlags, jint volumeFlags,
    jint dirFlags, jint fileFlags, jint forkFlags, jint options) {
    // Here the array holds the attribute values to be written, laid out as the request describes.
    return attributeList(env, file, infoBuf, commonFlags, volumeFlags, dirFlags, fileFlags,
                         forkFlags, options, macos::setattrlist);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_statfs(
    JNIEnv* env, jobject, jstring volumePathString, jbyteArray bufArray) {
    jni::UTF8Chars path(env, volumePathString);
    // The checks run in this order: a null array, then the array's size, then the elements, and
    // only then the path. So a bad path is reported last, even though it was read first.
    if (!bufArray) return jni::refused;
    jni::ByteArrayElements buffer(env, bufArray);
    // The array must hold at least one whole statfs record. A shorter one logs a diagnostic and is
    // refused without calling statfs.
    if (buffer.length() < static_cast<jsize>(sizeof(struct macos::statfs))) {
        jni::readDiagnosticsSetting(env);
        jni::diagnosticError("statfs called with buffer too small\n");
        return jni::refused;
    }
    // The VM could not hand out the elements (its OutOfMemoryError is pending): no record.
    if (!buffer) return jni::refused;
    if (!path) return path.errorNumber();
    return jni::errorNumber(macos::statfs(path, recordsIn<struct macos::statfs>(buffer)));
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_getfsstat(
    JNIEnv* env, jobject, jbyteArray bufArray, jint flags) {
    jni::ByteArrayElements buffer(env, bufArray);
    // Without the elements an array would read as a request for the count alone.
    if (bufArray && !buffer) return jni::rawFailure;
    // The size is the array's length in bytes, so n records need n times sizeof(struct
    // macos::statfs). The result is the platform's count of records, or -1.
    return macos::getfsstat(recordsIn<struct macos::statfs>(buffer), buffer.length(), flags);
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_mount(
    JNIEnv* env, jobject, jstring typeString, jstring mountDirString, jint flags,
    jbyteArray dataArray) {
    jni::UTF8Chars type(env, typeString);
    if (!type) return type.errorNumber();
    jni::UTF8Chars dir(env, mountDirString);
    if (!dir) return dir.errorNumber();
    // A null data array is allowed; only a non-null array whose elements could not be handed out
    // is refused.
    jni::ByteArrayElements data(env, dataArray);
    // A block the VM could not hand out must not turn into a mount without one.
    if (dataArray && !data) return jni::noMemory;
    return jni::errorNumber(
        macos::mount(type, dir, flags, data.get(), static_cast<size_t>(data.length())));
}

} // extern "C"
