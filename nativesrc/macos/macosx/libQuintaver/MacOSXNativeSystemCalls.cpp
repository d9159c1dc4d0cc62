// SPDX-License-Identifier: Apache-2.0
// Process identity: one platform call each, results unchanged. Ids cross bit for bit, so an
// id with the top bit set is a negative int on the Java side.
#include <jni.h>
#include <unistd.h>

extern "C" {

// Returns setuid's own result: 0 on success, or -1 with the reason left in errno, which this
// native does not pass back to Java.
JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_setuid(JNIEnv*, jclass, jint newUID) {
    // The cast keeps the int's bits as the unsigned uid_t, so -2 from Java asks for id 4294967294.
    return setuid(static_cast<uid_t>(newUID));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_seteuid(JNIEnv*, jclass, jint newEUID) {
    // Same 0 or -1 result as setuid; only the effective user id is asked to change.
    return seteuid(static_cast<uid_t>(newEUID));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_setgid(JNIEnv*, jclass, jint newGID) {
    // gid_t takes the int's bits the same way, so a negative group id from Java names a large
    // unsigned one.
    return setgid(static_cast<gid_t>(newGID));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_setegid(JNIEnv*, jclass, jint newEGID) {
    return setegid(static_cast<gid_t>(newEGID));
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_getuid(JNIEnv*,
                                                                                          jclass) {
    // getuid cannot fail, so a negative result here is an id above 2147483647, never an error
    // code.
    return static_cast<jint>(getuid());
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_geteuid(JNIEnv*,
                                                                                           jclass) {
    return static_cast<jint>(geteuid());
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_getgid(JNIEnv*,
                                                                                          jclass) {
    return static_cast<jint>(getgid());
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeSystemCalls_getegid(JNIEnv*,
                                                                                           jclass) {
    // Like the other getters, no result is set aside for failure.
    return static_cast<jint>(getegid());
}

} // extern "C"
