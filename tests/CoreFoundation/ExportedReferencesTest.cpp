// SPDX-License-Identifier: Apache-2.0
// References exported through handles: counted apart from the library's own, so that a holder
// outside gives back only what it was given, even while other threads use the object.
#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

CFStringRef makeString(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

bool alive(uint32_t handle) {
    return _CFObjectFromHandle(handle) != nullptr;
}

// A dictionary of two strings, exported: the library holds its keys and values, the holder
// outside owns the dictionary only.
uint32_t exportDictionary() {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const char* key : {"BSD Name", "IOProviderClass"}) {
        auto name = cf::CFRef<CFStringRef>::adopt(makeString(key));
        auto value = cf::CFRef<CFStringRef>::adopt(makeString(key));
        CFDictionarySetValue(dictionary, name.get(), value.get());
    }
    return _CFHandleExportReference(dictionary);
}

TEST(ExportedReferences, EachGivenReferenceComesBackOnceAndTheLastFreesTheObject) {
    uint32_t handle = _CFHandleExportReference(makeString("x"));
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(_CFHandleExportReference(CFRetain(_CFObjectFromHandle(handle))), handle);
    EXPECT_TRUE(_CFHandleReleaseExported(handle));
    EXPECT_TRUE(alive(handle));
    EXPECT_TRUE(_CFHandleReleaseExported(handle));
    EXPECT_FALSE(alive(handle));
    EXPECT_FALSE(_CFHandleReleaseExported(handle)); // once too often: nothing happens
    EXPECT_EQ(_CFHandleTakeExportedReference(handle), nullptr);
    for (uint32_t never : {0u, 1u, 0xfffffffeu})
        EXPECT_FALSE(_CFHandleReleaseExported(never));
    EXPECT_EQ(_CFHandleExportReference(nullptr), 0u);
}

TEST(ExportedReferences, ABorrowedHandleGivesBackNothingAndTheLibraryKeepsItsOwn) {
    uint32_t dictionary = exportDictionary();
    auto dict = static_cast<CFDictionaryRef>(_CFObjectFromHandle(dictionary));
    auto value = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("BSD Name")));
    uint32_t borrowed = _CFHandleFromObject(value);
    EXPECT_FALSE(_CFHandleReleaseExported(borrowed));
    EXPECT_FALSE(_CFHandleReleaseExported(borrowed));
    EXPECT_EQ(_CFHandleTakeExportedReference(borrowed), nullptr);
    EXPECT_EQ(CFGetRetainCount(value), 1); // the dictionary's
    EXPECT_TRUE(_CFHandleReleaseExported(dictionary));
    EXPECT_FALSE(alive(dictionary));
    EXPECT_FALSE(alive(borrowed)); // went with its dictionary, once
}

// The object dies when the holder's last reference and the library's are gone, in either order.
TEST(ExportedReferences, TheObjectOutlivesWhicheverKindOfReferenceGoesFirst) {
    for (bool holderFirst : {true, false}) {
        CFStringRef string = makeString("kept");
        uint32_t handle = _CFHandleExportReference(string);
        const void* values[] = {string};
        CFArrayRef array = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
        if (holderFirst) {
            EXPECT_TRUE(_CFHandleReleaseExported(handle));
            EXPECT_FALSE(_CFHandleReleaseExported(handle));
            EXPECT_TRUE(alive(handle)) << "the array's reference stays";
            CFRelease(array);
        } else {
            CFRelease(array);
            EXPECT_TRUE(alive(handle)) << "the holder's reference stays";
            EXPECT_TRUE(_CFHandleReleaseExported(handle));
        }
        EXPECT_FALSE(alive(handle));
    }
}

TEST(ExportedReferences, ATakenReferenceIsTheCallersAndNoLongerTheHolders) {
    uint32_t handle = _CFHandleExportReference(makeString("consumed"));
    CFTypeRef taken = _CFHandleTakeExportedReference(handle);
    ASSERT_EQ(taken, _CFObjectFromHandle(handle));
    EXPECT_FALSE(_CFHandleReleaseExported(handle));
    EXPECT_TRUE(alive(handle));
    CFRelease(taken);
    EXPECT_FALSE(alive(handle));
}

TEST(ExportedReferences, ConstantsCountTheirExportsAndStay) {
    uint32_t handle = _CFHandleExportReference(kCFBooleanTrue);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(_CFHandleReleaseExported(handle));
    EXPECT_FALSE(_CFHandleReleaseExported(handle));
    EXPECT_EQ(_CFObjectFromHandle(handle), kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
}

// Sixteen threads read a dictionary through its handle, as the natives do, while its owner
// retains it once and gives back three references, or releases its values, which it only
// borrowed. Each read sees the whole dictionary or nothing; the extra releases drop nothing.
TEST(ExportedReferences, ExtraAndBorrowedReleasesUnderLoadDropNothing) {
    constexpr int readers = 16;
    constexpr int rounds = 100;
    std::atomic<uint32_t> current{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                uint32_t handle = current.load();
                auto dict = cf::CFRef<CFDictionaryRef>::adopt(
                    static_cast<CFDictionaryRef>(_CFHandleCopyObject(handle)));
                if (!dict) {
                    std::this_thread::yield();
                    continue;
                }
                const void* keys[2];
                const void* values[2];
                if (CFDictionaryGetCount(dict.get()) != 2) {
                    ++wrong;
                    continue;
                }
                CFDictionaryGetKeysAndValues(dict.get(), keys, values);
                for (const void* value : values) {
                    auto string = static_cast<CFStringRef>(value);
                    if (CFGetTypeID(string) != CFStringGetTypeID() || CFStringGetLength(string) < 8)
                        ++wrong;
                    _CFHandleReleaseExported(_CFHandleFromObject(value)); // borrowed: nothing
                }
            }
        });
    }
    for (int round = 0; round < rounds; ++round) {
        uint32_t handle = exportDictionary();
        current.store(handle);
        EXPECT_EQ(_CFHandleExportReference(CFRetain(_CFObjectFromHandle(handle))), handle);
        std::this_thread::yield();
        EXPECT_TRUE(_CFHandleReleaseExported(handle));
        EXPECT_TRUE(_CFHandleReleaseExported(handle));
        EXPECT_FALSE(_CFHandleReleaseExported(handle));
    }
    done.store(true);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(alive(current.load()));
}

} // namespace
