// SPDX-License-Identifier: Apache-2.0
// The C floor of the alias benchmark: FSResolveAliasWithMountFlags called in a loop with no JNI
// in between, for an unmoved file and for one moved into another directory; the floor of a
// search, a bare getdents64 walk of the tree (as find walks); the calling thread's
// CAP_DAC_READ_SEARCH, which decides whether a moved file is found by its handle or by a
// search of the tree; and the tree itself, made and removed quickly at any size.
#include <CarbonCore/Aliases.h>
#include <CarbonCore/Files.h>
#include <CarbonCore/MacMemory.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <jni.h>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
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

// A descriptor closed when it goes.
struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// One getdents64 record, as the kernel lays it out.
struct KernelDirent {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

bool isDots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit(name, type, inode) for each entry of the open directory; false once visit is.
template <typename Visit> bool eachEntry(int fd, Visit visit) {
    alignas(8) char buffer[32768];
    for (;;) {
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) return true;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelDirent*>(buffer + at);
            at += entry->length;
            if (!isDots(entry->name) && !visit(entry->name, entry->type, entry->inode))
                return false;
        }
    }
}

// The search's floor: breadth first through the tree under root, each directory opened by its
// full path, stopping at the entry with the inode. Whether it was found.
bool walkFor(const std::string& root, uint64_t inode) {
    std::deque<std::string> queue{root};
    while (!queue.empty()) {
        std::string dir = std::move(queue.front());
        queue.pop_front();
        Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0) continue;
        bool found = !eachEntry(fd.fd, [&](const char* name, unsigned char type, uint64_t ino) {
            if (ino == inode) return false;
            if (type == DT_DIR) queue.push_back(dir + "/" + name);
            return true;
        });
        if (found) return true;
    }
    return false;
}

// Removes everything under the open directory, depth first; false at the first failure.
bool removeBelow(int dirFd) {
    std::vector<std::pair<std::string, bool>> entries;
    eachEntry(dirFd, [&](const char* name, unsigned char type, uint64_t) {
        entries.emplace_back(name, type == DT_DIR);
        return true;
    });
    for (const auto& [name, isDirectory] : entries) {
        if (isDirectory) {
            Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0 || !removeBelow(sub.fd)) return false;
        }
        if (::unlinkat(dirFd, name.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            return false;
    }
    return true;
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

// The bare walk of the tree under root for the entry with the inode, `calls` times. Throws
// when a walk does not find it.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_AliasFloor_walkLoop(JNIEnv* env, jclass,
                                                                    jstring root, jlong inode,
                                                                    jint calls) {
    const char* path = env->GetStringUTFChars(root, nullptr);
    std::string top = path;
    env->ReleaseStringUTFChars(root, path);
    bool found = true;
    auto start = Clock::now();
    for (jint i = 0; i < calls && found; i++)
        found = walkFor(top, static_cast<uint64_t>(inode));
    jlong took = nanosSince(start);
    if (!found) throwState(env, "the walk did not find the inode");
    return took;
}

// Makes root/gGG/dDD/fFFFF: groups of dirsPerGroup directories of filesPerDir empty files
// (mknodat, one system call a file). Returns the nanoseconds it took; throws when it fails.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_AliasFloor_makeTree(JNIEnv* env, jclass,
                                                                    jstring root, jint groups,
                                                                    jint dirsPerGroup,
                                                                    jint filesPerDir) {
    const char* path = env->GetStringUTFChars(root, nullptr);
    Fd top(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    env->ReleaseStringUTFChars(root, path);
    // A directory made in parent and opened, or -1.
    auto made = [](int parent, const char* name) {
        if (::mkdirat(parent, name, 0755) != 0) return -1;
        return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    auto start = Clock::now();
    char name[16];
    bool failed = top.fd < 0;
    for (jint g = 0; !failed && g < groups; g++) {
        std::snprintf(name, sizeof name, "g%02d", g);
        Fd group(made(top.fd, name));
        failed = group.fd < 0;
        for (jint d = 0; !failed && d < dirsPerGroup; d++) {
            std::snprintf(name, sizeof name, "d%02d", d);
            Fd dir(made(group.fd, name));
            failed = dir.fd < 0;
            for (jint f = 0; !failed && f < filesPerDir; f++) {
                std::snprintf(name, sizeof name, "f%04d", f);
                failed = ::mknodat(dir.fd, name, S_IFREG | 0644, 0) != 0;
            }
        }
    }
    jlong took = nanosSince(start);
    if (failed)
        throwState(env, (std::string("cannot make the tree: ") + std::strerror(errno)).c_str());
    return took;
}

// Removes everything under root (root itself stays). Throws when something cannot be removed.
JNIEXPORT void JNICALL Java_com_quenlark_bench_AliasFloor_removeBelow(JNIEnv* env, jclass,
                                                                      jstring root) {
    const char* path = env->GetStringUTFChars(root, nullptr);
    Fd top(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    env->ReleaseStringUTFChars(root, path);
    if (top.fd < 0 || !removeBelow(top.fd)) throwState(env, "cannot remove the tree");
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
