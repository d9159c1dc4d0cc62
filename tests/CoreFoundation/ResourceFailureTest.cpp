// SPDX-License-Identifier: Apache-2.0
// What CoreFoundation does when the process runs out of memory or descriptors: a dictionary
// that cannot be built is not returned half-filled, and a run loop that cannot have its
// wake-up eventfd is not made (a loop that could never be stopped would wait for ever).
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <mach/mach.h>
#include <mach/socket_port.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Allocations through operator new left before every further one fails; -1: none fails.
std::atomic<long> allocationsBeforeFailure{-1};

void* allocate(std::size_t size) {
    long left = allocationsBeforeFailure.load();
    while (left > 0 && !allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

// Lets `n` allocations succeed, then fails the rest until the object goes.
struct FailingAllocations {
    explicit FailingAllocations(long n) { allocationsBeforeFailure = n; }
    ~FailingAllocations() { allocationsBeforeFailure = -1; }
};

} // namespace

// Every plain and array form, so that new and delete always pair on malloc and free.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

CFStringRef string(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Each allocation of a create or an insertion failed in turn: the call gives NULL or leaves
// the dictionary as it was, and every key and value keeps exactly its caller's reference.
TEST(OutOfMemory, DictionariesAreWholeOrNotThereAndLeakNoReference) {
    const void* keys[] = {string("a"), string("b"), string("c")};
    const void* values[] = {string("1"), string("2"), string("3")};
    auto balanced = [&](long n) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(CFGetRetainCount(keys[i]), 1) << "key " << i << ", failing from " << n;
            EXPECT_EQ(CFGetRetainCount(values[i]), 1) << "value " << i << ", failing from " << n;
        }
    };

    long failures = 0;
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the create never succeeded";
        CFDictionaryRef dictionary;
        {
            FailingAllocations failing(n);
            dictionary =
                CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
        }
        if (dictionary) {
            EXPECT_EQ(CFDictionaryGetCount(dictionary), 3);
            CFMutableDictionaryRef copy;
            {
                FailingAllocations failing(0);
                copy = CFDictionaryCreateMutableCopy(nullptr, 0, dictionary);
            }
            EXPECT_EQ(copy, nullptr) << "a copy with no memory";
            CFRelease(dictionary);
            break;
        }
        ++failures;
        balanced(n);
    }
    EXPECT_GT(failures, 0) << "no allocation of the create was failed";
    balanced(-1);

    CFMutableDictionaryRef mutableDictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ASSERT_NE(mutableDictionary, nullptr);
    {
        FailingAllocations failing(0);
        CFDictionarySetValue(mutableDictionary, keys[0], values[0]);
        CFDictionaryAddValue(mutableDictionary, keys[1], values[1]);
    }
    EXPECT_EQ(CFDictionaryGetCount(mutableDictionary), 0);
    balanced(0);
    CFDictionarySetValue(mutableDictionary, keys[0], values[0]);
    EXPECT_EQ(CFDictionaryGetValue(mutableDictionary, keys[0]), values[0]) << "works again";
    CFRelease(mutableDictionary);
    balanced(-1);
    for (int i = 0; i < 3; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
}

// Lowers the descriptor limit so that no new descriptor can be made; restores it when it goes.
struct NoNewDescriptors {
    rlimit saved = {};
    bool active = false;
    NoNewDescriptors() {
        int lowestFree = ::dup(STDERR_FILENO);
        if (lowestFree < 0 || ::getrlimit(RLIMIT_NOFILE, &saved) != 0) return;
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoNewDescriptors() {
        if (active) ::setrlimit(RLIMIT_NOFILE, &saved);
    }
};

void ignore(CFMachPortRef, void*, CFIndex, void*) {}

TEST(OutOfDescriptors, ARunLoopWithoutItsWakeUpIsNotMadeAndALaterOneStops) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    mach_port_t sender = mach::insertSocketPort(fds[0]);
    mach_port_t receiver = mach::insertSocketPort(fds[1]);

    // A fresh thread, whose loop does not exist yet.
    std::thread([&] {
        {
            NoNewDescriptors limit;
            ASSERT_TRUE(limit.active);
            EXPECT_EQ(CFRunLoopGetCurrent(), nullptr) << "no eventfd, no loop";
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        }
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        ASSERT_NE(loop, nullptr) << "made once descriptors are there again";
        CFMachPortRef port = CFMachPortCreateWithPort(nullptr, receiver, ignore, nullptr, nullptr);
        ASSERT_NE(port, nullptr);
        CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        std::thread stopper([loop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            CFRunLoopStop(loop);
        });
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        stopper.join();
        CFMachPortInvalidate(port);
        CFRelease(source);
        CFRelease(port);
    }).join();
    mach_port_deallocate(mach_task_self(), sender);
    mach_port_deallocate(mach_task_self(), receiver);
}

} // namespace
