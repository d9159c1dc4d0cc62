// SPDX-License-Identifier: Apache-2.0
// The natives of com.quenlark.quintaver.PlatformNatives: the platform's words for its statuses.
#include "JNIFrame.h"

#include <CoreFoundation/CFRef.h>
#include <Security/SecBase.h>
#include <System/errno.h>

extern "C" {

// Gives Java the platform's text for an errno value, as macos::strerror words it.
JNIEXPORT jstring JNICALL Java_com_quenlark_quintaver_PlatformNatives_errnoWords(JNIEnv* env,
                                                                                 jclass,
                                                                                 jint errnum) {
    return jni::newString(env, macos::strerror(errnum));
}

// Gives Java the Security framework's message for an OSStatus value.
JNIEXPORT jstring JNICALL Java_com_quenlark_quintaver_PlatformNatives_securityWords(JNIEnv* env,
                                                                                    jclass,
                                                                                    jint status) {
    // SecCopyErrorMessageString follows the Copy rule, so the caller owns the string; adopt takes
    // that reference without retaining again, and words releases it when it goes out of scope,
    // after newString has built the Java string from it.
    auto words = cf::CFRef<CFStringRef>::adopt(SecCopyErrorMessageString(status, nullptr));
    return jni::newString(env, words.get());
}

} // extern "C"
