// SPDX-License-Identifier: Apache-2.0
// The C floor of the file-system benchmark: the System stand-in's getattrlist and getfsstat,
// called in a loop with no JNI in between (getfsstat into as many records as the native's
// table, sized to the mount table).
#include <System/mount.h>
#include <System/unistd.h>
#include <algorithm>
#include <chrono>
#include <jni.h>
#include <vector>

namespace {
template <typename Body> jlong timeLoop(jint calls, Body body) {
    auto start = std::chrono::steady_clock::now();
    for (jint i = 0; i < calls; i++)
        body();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}
} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_quenlark_bench_FileSystemFloor_getattrlistLoop(
    JNIEnv* env, jclass, jstring path, jint common, jint file, jint calls) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    macos::attrlist list{};
    list.bitmapcount = macos::ATTR_BIT_MAP_COUNT;
    list.commonattr = static_cast<uint32_t>(common);
    list.fileattr = static_cast<uint32_t>(file);
    unsigned char buf[512];
    jlong took = timeLoop(
        calls, [&] { macos::getattrlist(p, &list, buf, sizeof buf, macos::FSOPT_NOFOLLOW); });
    env->ReleaseStringUTFChars(path, p);
    return took;
}

// Room for as many records as the native's table holds, sized by the caller to the mount table.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_FileSystemFloor_getfsstatLoop(JNIEnv* env, jclass,
                                                                              jint records,
                                                                              jint calls) {
    std::vector<struct macos::statfs> room(static_cast<size_t>(std::max(records, 1)));
    int size = static_cast<int>(room.size() * sizeof(struct macos::statfs));
    int filled = 0;
    jlong took = timeLoop(calls, [&] {
        filled = std::max(filled, macos::getfsstat(room.data(), size, macos::MNT_WAIT));
    });
    if (filled >= static_cast<int>(room.size()))
        env->ThrowNew(env->FindClass("java/lang/IllegalStateException"),
                      "the mount table filled the floor's records: it may not have fitted");
    return took;
}

} // extern "C"
