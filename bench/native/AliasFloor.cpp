// The C floor of the alias benchmark: FSResolveAliasWithMountFlags called in a loop with no JNI
// in between, for an unmoved file and for one moved into another directory, and the calling
// thread's CAP_DAC_READ_SEARCH, which decides whether a moved file is found by its handle or
// by a search of the tree.
#include <CarbonCore/Aliases.h>
#include <CarbonCore/Files.h>
#include <CarbonCore/MacMemory.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <jni.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

jlong nanosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The alias of the file at path, or null.
AliasHandle aliasOfPath(JNIEnv* env, jstring path) {
    const char* p = env->GetStringUTFChars(path, nullptr);
    FSRef ref;
    AliasHandle alias = nullptr;
    bool made = FSPathMakeRef(reinterpret_cast<const UInt8*>(p), &ref, nullptr) == noErr &&
                FSNewAlias(nullptr, &ref, &alias) == noErr;
    env->ReleaseStringUTFChars(path, p);
    return made ? alias : nullptr;
}

void throwState(JNIEnv* env, const char* what) {
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), what);
}

// Capabilities are per thread: the raw system calls read and change the calling thread's
// sets alone.
bool capabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}
} // namespace

extern "C" {

// Resolves the alias of an unmoved file `calls` times.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_AliasFloor_resolveLoop(JNIEnv* env, jclass,
                                                                       jstring path, jint calls) {
    AliasHandle alias = aliasOfPath(env, path);
    if (!alias) {
        throwState(env, "no alias of the file");
        return 0;
    }
    FSRef target;
    Boolean changed = false;
    OSErr status = noErr;
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++)
        status |= FSResolveAliasWithMountFlags(nullptr, alias, &target, &changed, kARMNoUI);
    jlong took = nanosSince(start);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    if (status != noErr) throwState(env, "resolve failed");
    return took;
}

// Each call: the file goes back home and is resolved there (so it was last seen there), then
// is moved to `moved` and the alias, as made, is resolved: only that resolve is timed. Returns
// the nanoseconds; `statusOut[0]` gets the last timed resolve's status.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_AliasFloor_resolveMovedLoop(
    JNIEnv* env, jclass, jstring home, jstring moved, jint calls, jintArray statusOut) {
    AliasHandle alias = aliasOfPath(env, home);
    if (!alias) {
        throwState(env, "no alias of the file");
        return 0;
    }
    Size size = GetHandleSize(reinterpret_cast<Handle>(alias));
    std::vector<char> asMade(*reinterpret_cast<char**>(alias),
                             *reinterpret_cast<char**>(alias) + size);
    const char* from = env->GetStringUTFChars(home, nullptr);
    const char* to = env->GetStringUTFChars(moved, nullptr);
    FSRef target;
    Boolean changed = false;
    jint status = noErr;
    jlong took = 0;
    bool moves = true;
    for (jint i = 0; i < calls && moves; i++) {
        FSResolveAliasWithMountFlags(nullptr, alias, &target, &changed, kARMNoUI);
        moves = ::rename(from, to) == 0;
        std::copy(asMade.begin(), asMade.end(), *reinterpret_cast<char**>(alias));
        auto start = Clock::now();
        status = FSResolveAliasWithMountFlags(nullptr, alias, &target, &changed, kARMNoUI);
        took += nanosSince(start);
        moves = moves && ::rename(to, from) == 0;
        std::copy(asMade.begin(), asMade.end(), *reinterpret_cast<char**>(alias));
    }
    env->ReleaseStringUTFChars(home, from);
    env->ReleaseStringUTFChars(moved, to);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    if (!moves) throwState(env, "could not move the file");
    env->SetIntArrayRegion(statusOut, 0, 1, &status);
    return took;
}

JNIEXPORT jboolean JNICALL Java_com_quenlark_bench_AliasFloor_hasDacReadSearch(JNIEnv*, jclass) {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2]{};
    return capabilities(header, data) && (data[0].effective & (1u << CAP_DAC_READ_SEARCH)) != 0;
}

// Lowers or raises CAP_DAC_READ_SEARCH in the calling thread's effective set (the permitted
// set keeps it, so it can be raised again).
JNIEXPORT jboolean JNICALL Java_com_quenlark_bench_AliasFloor_setDacReadSearch(JNIEnv*, jclass,
                                                                               jboolean on) {
    __user_cap_header_struct header;
    __user_cap_data_struct data[2]{};
    if (!capabilities(header, data)) return false;
    if (on)
        data[0].effective |= 1u << CAP_DAC_READ_SEARCH;
    else
        data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // extern "C"
