// SPDX-License-Identifier: Apache-2.0
// File references: POSIX paths to FSRef images and back, and FSSpec images to FSRef images.
#include "ByteImages.h"
#include "JNIFrame.h"

#include <CarbonCore/Files.h>

namespace {

constexpr const char* kRefField = "refBytes";
constexpr const char* kSpecField = "fsSpecBytes";
constexpr jsize kRefLength = sizeof(FSRef);
constexpr jsize kSpecLength = sizeof(FSSpec);
static_assert(kRefLength == 80 && kSpecLength == 70);

// FSRefMakePath's path buffer: a longer path fails in the platform.
constexpr UInt32 kPathBufferSize = 1024;

// FSpMakeFSRef's result for an image it cannot read (wrong length, missing field, null).
constexpr jint kUnreadableSpec = -1;

} // namespace

extern "C" {

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeFileManagerRoutines_FSPathMakeRef(
    JNIEnv* env, jobject, jstring pathStr, jobject returnRef, jboolean isDirectory) {
    jni::UTF8Chars path(env, pathStr);
    if (!path) return pathStr ? jint{bdNamErr} : jint{paramErr};
    if (!jni::imageField(env, returnRef, kRefField)) return paramErr;
    FSRef ref;
    // The platform's flag lands on the native's own copy of the argument and goes no further.
    Boolean directory = isDirectory;
    OSStatus status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.get()), &ref, &directory);
    if (status != noErr) return status;
    return jni::storeImage(env, returnRef, kRefField, &ref, kRefLength) ? jint{noErr}
                                                                        : jint{memFullErr};
}

JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeFileManagerRoutines_FSRefMakePath(
    JNIEnv* env, jobject, jobject resolveRef) {
    jni::ImageIn image(env, resolveRef, kRefField, kRefLength);
    if (!image) return nullptr;
    UInt8 path[kPathBufferSize];
    OSStatus status = FSRefMakePath(image.record<FSRef>(), path, sizeof path);
    image.release();
    if (status < 0) return nullptr;
    return jni::newString(env, reinterpret_cast<const char*>(path));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeFileManagerRoutines_FSpMakeFSRef(
    JNIEnv* env, jobject, jobject resolveSpec, jobject resolvedRef) {
    jni::ImageIn image(env, resolveSpec, kSpecField, kSpecLength);
    if (!image) return kUnreadableSpec;
    if (!jni::imageField(env, resolvedRef, kRefField)) return paramErr;
    FSRef ref;
    OSErr status = FSpMakeFSRef(image.record<FSSpec>(), &ref);
    image.release();
    if (status < 0) return status;
    return jni::storeImage(env, resolvedRef, kRefField, &ref, kRefLength) ? jint{noErr}
                                                                          : jint{memFullErr};
}

} // extern "C"
