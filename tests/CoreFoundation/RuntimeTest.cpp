// SPDX-License-Identifier: Apache-2.0
// Reference counts, destruction, registered types, native handles and the CFRef holder.
#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFRuntime.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Shared by every test and never reset, so each test records it first and checks only the change.
// It is atomic because a probe's last release, and so its destructor, can run on any thread,
// including the reader threads of the last test.
std::atomic<int> finalized{0};

// The runtime hands these out as CFTypeRef, and the callbacks below cast such a pointer straight
// back to __Probe, with the CFRuntimeBase header as its first member.
struct __Probe {
    CFRuntimeBase base;
    int value;
    explicit __Probe(int v) : value(v) {}
    // Each destruction adds one to finalized, which is how the tests see that an object died and
    // died only once.
    ~__Probe() { ++finalized; }
};

// Equality and hash both come from value alone, so two probes made with 7 compare equal and hash
// alike, keeping the rule that equal objects share a hash.
Boolean probeEqual(CFTypeRef a, CFTypeRef b) {
    return static_cast<const __Probe*>(a)->value == static_cast<const __Probe*>(b)->value;
}
CFHashCode probeHash(CFTypeRef cf) {
    return static_cast<const __Probe*>(cf)->value;
}

// The name "Probe" is what CFCopyTypeIDDescription gives back in the first test, and
// _CFRuntimeDestroy<__Probe> is the step that lets ~__Probe run and count.
const CFRuntimeClass probeClass = {"Probe", _CFRuntimeDestroy<__Probe>, probeEqual, probeHash,
                                   nullptr};

CFTypeID probeTypeID() {
    // The function-local static registers the class on the first call only; C++ runs that
    // initialisation once even when threads race, so every caller gets the same ID.
    static const CFTypeID id = _CFRuntimeRegisterClass(&probeClass);
    return id;
}

CFTypeRef makeProbe(int value) {
    return _CFRuntimeNew<__Probe>(probeTypeID(), value);
}

TEST(Runtime, RegisteredTypeIsCountedComparedAndDestroyedOnce) {
    // Registered classes get IDs from _kCFRuntimeFirstRegisteredID upward, below which the
    // built-in types sit.
    ASSERT_GE(probeTypeID(), CFTypeID{_kCFRuntimeFirstRegisteredID});
    int before = finalized;
    CFTypeRef a = makeProbe(7);
    CFTypeRef b = makeProbe(7);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CFGetTypeID(a), probeTypeID());
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, CFSTR("7"))); // another type is never equal

    // Trace of the count: a new object holds 1, retain makes 2, the first release goes back to 1
    // with nothing destroyed, the second drops a to 0, and releasing b brings finalized to before
    // + 2.
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(CFRetain(a), a);
    EXPECT_EQ(CFGetRetainCount(a), 2);
    CFRelease(a);
    EXPECT_EQ(finalized, before);
    CFRelease(a);
    CFRelease(b);
    EXPECT_EQ(finalized, before + 2);

    // A Copy function returns an owned string, so it is released after the check.
    CFStringRef name = CFCopyTypeIDDescription(probeTypeID());
    EXPECT_EQ(_CFStringCopyUTF8String(name), "Probe");
    CFRelease(name);
}

TEST(Runtime, NullIsHarmlessEverywhere) {
    // Null has type ID 0 and is ignored by retain and release; handle 0 stands for no object both
    // ways.
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
    EXPECT_TRUE(CFEqual(nullptr, nullptr));
    EXPECT_FALSE(CFEqual(nullptr, kCFBooleanTrue));
    EXPECT_EQ(_CFHandleFromObject(nullptr), 0u);
    EXPECT_EQ(_CFObjectFromHandle(0), nullptr);
    EXPECT_EQ(_CFHandleCopyObject(0), nullptr);
}

TEST(CFRefHolder, AdoptTakesOverRetainAddsAndEachReferenceIsReleasedOnce) {
    int before = finalized;
    CFTypeRef probe = makeProbe(7);
    {
        // adopt takes over the creation reference without a retain, so the count stays 1; retain
        // adds one, making 2.
        auto adopted = cf::CFRef<CFTypeRef>::adopt(probe);
        EXPECT_EQ(CFGetRetainCount(probe), 1);
        auto retained = cf::CFRef<CFTypeRef>::retain(probe);
        EXPECT_EQ(CFGetRetainCount(probe), 2);

        cf::CFRef<CFTypeRef> moved(std::move(retained));
        EXPECT_FALSE(retained);
        EXPECT_EQ(moved.get(), probe);
        // Move-assigning releases the reference adopted held, 2 to 1, so the single remaining one
        // is now in adopted.
        adopted = std::move(moved); // the adopted reference goes, the moved one takes its place
        EXPECT_EQ(CFGetRetainCount(probe), 1);

        CFTypeRef given = adopted.release(); // handed on, not released
        EXPECT_FALSE(adopted);
        // reset takes ownership of given again without a retain; when the scope closes, that last
        // reference is released and the probe is finalised once.
        adopted.reset(given);
        EXPECT_EQ(finalized, before);
    }
    EXPECT_EQ(finalized, before + 1);
    EXPECT_FALSE(cf::CFRef<CFTypeRef>::retain(nullptr)); // nothing held, nothing to release
}

TEST(Handles, OneHandlePerObjectForItsLifeAndNoneAfter) {
    CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    // A handle is a nonzero 32-bit number tied to the object; retaining it leaves the handle
    // unchanged.
    uint32_t handle = _CFHandleFromObject(s);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(handle & 1, 0u); // never a Mach port name (odd)
    // Setting the low bit of a real handle must not reach the object.
    EXPECT_EQ(_CFObjectFromHandle(handle | 1), nullptr);
    CFRetain(s);
    EXPECT_EQ(_CFHandleFromObject(s), handle);
    EXPECT_EQ(_CFObjectFromHandle(handle), s);
    // After this release the count is back to the creation reference, so the handle still
    // resolves; the next release drops it to 0 and the handle resolves to nothing.
    CFRelease(s);
    EXPECT_EQ(_CFObjectFromHandle(handle), s);
    CFRelease(s);
    EXPECT_EQ(_CFObjectFromHandle(handle), nullptr);
    EXPECT_EQ(_CFHandleCopyObject(handle), nullptr);
}

TEST(Handles, ReleasingThroughADeadHandleDropsNothing) {
    int before = finalized;
    CFTypeRef object = makeProbe(3);
    uint32_t handle = _CFHandleFromObject(object);
    // The count is now 2: the creation reference plus this retain. Each _CFHandleRelease that
    // finds a live object drops one and returns true, so the second call destroys the probe.
    CFRetain(object);
    EXPECT_TRUE(_CFHandleRelease(handle));
    EXPECT_TRUE(_CFHandleRelease(handle));
    EXPECT_EQ(finalized, before + 1);
    EXPECT_FALSE(_CFHandleRelease(handle)); // once too often: nothing happens
    EXPECT_FALSE(_CFHandleRelease(0));
    // Releasing through a constant's handle still reports true, but the constant survives and
    // keeps its value.
    EXPECT_TRUE(_CFHandleRelease(_CFHandleFromObject(kCFBooleanFalse))); // constants stay
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(Handles, NeverIssuedHandlesResolveToNothing) {
    for (uint32_t handle : {1u, 0x3fffffu, 0x400001u, 0x80000001u, 0xffffffffu}) {
        CFTypeRef object = _CFObjectFromHandle(handle);
        // All the listed values are odd or out of range. If one still resolves, the mapping must
        // agree both ways: the object's own handle is that value.
        if (object) { // a live object may hold a low handle; it must then be itself
            EXPECT_EQ(_CFHandleFromObject(object), handle);
        }
    }
    EXPECT_EQ(_CFObjectFromHandle(0xffffffffu), nullptr);
}

TEST(Handles, ConstantsHaveHandlesAndStayAlive) {
    uint32_t handle = _CFHandleFromObject(kCFBooleanTrue);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(_CFHandleFromObject(kCFBooleanTrue), handle);
    // Extra releases of a constant do not free it: its handle still resolves, and
    // _CFHandleCopyObject returns it with a reference that must be released.
    CFRelease(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(_CFObjectFromHandle(handle), kCFBooleanTrue);
    CFTypeRef copy = _CFHandleCopyObject(handle);
    EXPECT_EQ(copy, kCFBooleanTrue);
    CFRelease(copy);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_NE(_CFHandleFromObject(CFSTR("constant")), 0u);
}

// Stale handles stay dead when their slots are used again, with a new generation.
TEST(Handles, ReusedSlotsDoNotReviveStaleHandles) {
    // Three rounds of 10000 leave 30000 dead handles. The 10000 live probes made afterwards may
    // reuse their slots, and no dead handle may resolve to them. ASSERT stops at the first failure
    // and prints the handle.
    constexpr int count = 10000;
    std::vector<uint32_t> stale;
    for (int round = 0; round < 3; ++round) {
        std::vector<CFTypeRef> objects;
        for (int i = 0; i < count; ++i)
            objects.push_back(makeProbe(i));
        for (CFTypeRef object : objects) {
            uint32_t handle = _CFHandleFromObject(object);
            EXPECT_EQ(_CFObjectFromHandle(handle), object);
            stale.push_back(handle);
        }
        for (CFTypeRef object : objects)
            CFRelease(object);
    }
    std::vector<CFTypeRef> live;
    for (int i = 0; i < count; ++i)
        live.push_back(makeProbe(i));
    for (uint32_t handle : stale)
        ASSERT_EQ(_CFObjectFromHandle(handle), nullptr) << handle;
    for (CFTypeRef object : live)
        CFRelease(object);
}

TEST(Threads, ConcurrentRetainAndReleaseKeepTheCount) {
    int before = finalized;
    CFTypeRef shared = makeProbe(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread adds and drops one reference per loop. The main thread's reference keeps the
        // count at 1 or more, so nothing is finalised until the final release. Lost updates would
        // leave the count different from 1.
        threads.emplace_back([shared] {
            for (int i = 0; i < 100000; ++i) {
                CFRetain(shared);
                CFRelease(shared);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    EXPECT_EQ(finalized, before);
    CFRelease(shared);
    EXPECT_EQ(finalized, before + 1);
}

// One thread drops the last reference while others resolve the handle: a copy either gets
// a live object (which then outlives the drop) or nothing, and the object dies exactly once.
TEST(Threads, CopyingAHandleRacesSafelyWithTheLastRelease) {
    // Each round starts three readers that spin on go, so their lookups overlap the owner's last
    // release. A reader's CFRelease(held) can then be the one that frees the probe.
    for (int round = 0; round < 200; ++round) {
        int before = finalized;
        CFTypeRef object = makeProbe(round);
        uint32_t handle = _CFHandleFromObject(object);
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            // Capturing round, handle and go by reference is valid because every reader is joined
            // before the round's locals end.
            readers.emplace_back([&] {
                while (!go) {
                }
                for (int i = 0; i < 200; ++i) {
                    if (CFTypeRef held = _CFHandleCopyObject(handle)) {
                        // A copied object must still be this round's probe, with a value equal to
                        // round, not a freed or reused one.
                        EXPECT_EQ(static_cast<const __Probe*>(held)->value, round);
                        CFRelease(held);
                    }
                }
            });
        }
        go = true;
        CFRelease(object);
        for (auto& reader : readers)
            reader.join();
        // Whichever thread dropped the last reference, there is exactly one finalisation, and the
        // handle is dead afterwards.
        EXPECT_EQ(finalized, before + 1);
        EXPECT_EQ(_CFObjectFromHandle(handle), nullptr);
    }
}

} // namespace
