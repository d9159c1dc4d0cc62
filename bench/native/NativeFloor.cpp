// SPDX-License-Identifier: Apache-2.0
// C loops behind the benchmarks' floor figures: the same platform calls the natives make,
// without the JNI around them, or only the JNI work without the call.
#include "JNIFrame.h"

#include <System/stat.h>
#include <chrono>
#include <fcntl.h>
#include <jni.h>
#include <sys/stat.h>

namespace {
using Clock = std::chrono::steady_clock;

const char* const intFieldNames[] = {"st_dev",       "st_ino",     "st_mode",      "st_nlink",
                                     "st_uid",       "st_gid",     "st_rdev",      "st_atime",
                                     "st_atimensec", "st_mtime",   "st_mtimensec", "st_ctime",
                                     "st_ctimensec", "st_blksize", "st_flags",     "st_gen"};

template <typename Body> jlong timeLoop(jint calls, Body body) {
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++)
        body();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The lstat native's 18 stores, each field looked up as the native looks it up. The class's
// local reference is deleted, as the native's goes when it returns.
void storeFields(JNIEnv* env, jobject target, jint value) {
    jclass cls = env->GetObjectClass(target);
    for (const char* name : intFieldNames)
        env->SetIntField(target, env->GetFieldID(cls, name, "I"), value);
    env->SetLongField(target, env->GetFieldID(cls, "st_size", "J"), value);
    env->SetLongField(target, env->GetFieldID(cls, "st_blocks", "J"), value);
    env->DeleteLocalRef(cls);
}
} // namespace

extern "C" {

// The lstat native itself, from libQuintaver.
JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_lstat(
    JNIEnv* env, jobject, jstring file, jobject returnStruct);

// The whole lstat native, called from C: its time without the Java-to-native transition, with
// the call and the field look-ups interleaved as they are in use. Each call in a local frame of
// its own, as each call from Java has one: local references do not pile up across the loop.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_nativeBodyLoop(JNIEnv* env, jclass,
                                                                           jstring path,
                                                                           jobject target,
                                                                           jint calls) {
    return timeLoop(calls, [&] {
        jni::LocalFrame frame(env, 4);
        Java_com_quenlark_util_macos_macosx_MacOSXNativeFileRoutines_lstat(env, nullptr, path,
                                                                           target);
    });
}

// The platform call and then the 18 look-ups and stores, as the native makes them one after
// the other, without its string: what the two cost together rather than apart.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_lstatThenFieldsLoop(JNIEnv* env, jclass,
                                                                                jstring path,
                                                                                jobject target,
                                                                                jint calls) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    struct macos::stat sb;
    jlong took = timeLoop(calls, [&] {
        if (macos::lstat(p, &sb) == 0) storeFields(env, target, static_cast<jint>(sb.st_ino));
    });
    env->ReleaseStringUTFChars(path, p);
    return took;
}

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_statxLoop(JNIEnv* env, jclass,
                                                                      jstring path, jint calls) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    struct statx stx;
    jlong took = timeLoop(calls, [&] {
        statx(AT_FDCWD, p, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &stx);
    });
    env->ReleaseStringUTFChars(path, p);
    return took;
}

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_macLstatLoop(JNIEnv* env, jclass,
                                                                         jstring path, jint calls) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    struct macos::stat sb;
    jlong took = timeLoop(calls, [&] { macos::lstat(p, &sb); });
    env->ReleaseStringUTFChars(path, p);
    return took;
}

// The path taken as the natives take it (real UTF-8 through jni::UTF8Chars) and dropped.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_pathStringLoop(JNIEnv* env, jclass,
                                                                           jstring path,
                                                                           jint calls) {
    return timeLoop(calls, [&] { jni::UTF8Chars taken(env, path); });
}

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_fieldStoresLoop(JNIEnv* env, jclass,
                                                                            jobject target,
                                                                            jint calls) {
    return timeLoop(calls, [&] { storeFields(env, target, 1); });
}

// What caching would save: the same 18 stores with field ids looked up once.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_NativeFloor_cachedFieldStoresLoop(JNIEnv* env,
                                                                                  jclass,
                                                                                  jobject target,
                                                                                  jint calls) {
    jclass cls = env->GetObjectClass(target);
    jfieldID ids[18];
    for (int i = 0; i < 16; i++)
        ids[i] = env->GetFieldID(cls, intFieldNames[i], "I");
    ids[16] = env->GetFieldID(cls, "st_size", "J");
    ids[17] = env->GetFieldID(cls, "st_blocks", "J");
    return timeLoop(calls, [&] {
        for (int i = 0; i < 16; i++)
            env->SetIntField(target, ids[i], 1);
        env->SetLongField(target, ids[16], 1);
        env->SetLongField(target, ids[17], 1);
    });
}

JNIEXPORT jint JNICALL Java_com_quenlark_bench_NativeFloor_emptyCall(JNIEnv*, jclass, jstring,
                                                                     jobject) {
    return 0;
}

} // extern "C"
