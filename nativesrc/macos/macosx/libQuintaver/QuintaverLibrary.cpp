// SPDX-License-Identifier: Apache-2.0
// The native of QuintaverLibrary: the version this library was built as, which the loader
// compares with the Java classes' own.
#include <jni.h>

extern "C" {

JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_QuintaverLibrary_nativeVersion(JNIEnv* env, jclass) {
    return env->NewStringUTF(QUINTAVER_VERSION);
}

} // extern "C"
