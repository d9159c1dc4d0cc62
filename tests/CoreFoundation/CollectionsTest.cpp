// SPDX-License-Identifier: Apache-2.0
// Arrays and dictionaries with the type callbacks.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace {

// Returns a string the caller owns, with retain count 1, so every test releases what it makes.
CFStringRef string(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(Array, RetainsWhatItHoldsAndReleasesItAfter) {
    CFStringRef value = string("v");
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, value);
    CFArrayAppendValue(array, value);
    // The caller holds one reference, and each append adds one, so the same value appended twice
    // counts twice: 1 + 2 = 3.
    EXPECT_EQ(CFGetRetainCount(value), 3);
    EXPECT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), value);
    // Index 2 is one past the end of a two-element array and yields null.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), nullptr);
    CFArrayRemoveValueAtIndex(array, 0);
    // Removing an element releases only the reference held by that slot.
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFArrayRef copy = CFArrayCreateCopy(nullptr, array);
    EXPECT_TRUE(CFEqual(copy, array));
    CFRelease(array);
    CFRelease(copy);
    // The count was 2 after the removal and 3 once the copy retained the value. Releasing the
    // array and the copy leaves only the caller's reference.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(value);

    const void* raw[] = {"a", "b"};
    // With null callbacks nothing is retained and elements compare by pointer, so raw[1] is found
    // at index 1.
    CFArrayRef plain = CFArrayCreate(nullptr, raw, 2, nullptr); // raw pointers, no callbacks
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(plain, CFRangeMake(0, 2), raw[1]), 1);
    CFRelease(plain);
}

TEST(Dictionary, LooksUpByEqualButDistinctKeys) {
    CFStringRef key = string("Size");
    int64_t size = 4096;
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt64Type, &size);
    const void* keys[] = {key, CFSTR("Whole")};
    const void* values[] = {value, kCFBooleanTrue};
    CFDictionaryRef dict = CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // From here on only the dictionary's retains keep key and value alive, and the lookups below
    // rely on them.
    CFRelease(key);
    CFRelease(value);

    CFStringRef probe = string("Size");
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dict, probe, &found));
    // Lookup goes by string content: probe is a distinct object equal to key, yet the stored value
    // comes back.
    EXPECT_EQ(found, value); // the very object, not a copy
    EXPECT_EQ(CFDictionaryGetValue(dict, probe), value);
    CFRelease(probe);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Whole")), kCFBooleanTrue);
    found = kCFNull;
    // Keys compare case-sensitively, so "size" misses "Size".
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(dict, CFSTR("size"), &found));
    EXPECT_EQ(found, kCFNull); // untouched when absent
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);

    // Slot 2 is a sentinel: only as many entries as the count (2) may be written.
    const void* gotKeys[3] = {nullptr, nullptr, kCFNull};
    const void* gotValues[3] = {nullptr, nullptr, kCFNull};
    CFDictionaryGetKeysAndValues(dict, gotKeys, gotValues);
    EXPECT_EQ(gotKeys[2], kCFNull);
    EXPECT_EQ(gotValues[2], kCFNull);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(CFDictionaryGetValue(dict, gotKeys[i]), gotValues[i]);
    CFRelease(dict);
}

TEST(Dictionary, MutableSetReplaceRemoveBalanceReferences) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = string("BSD Name");
    CFStringRef first = string("sda");
    CFStringRef second = string("loop0");
    CFDictionarySetValue(dict, key, first);
    CFDictionarySetValue(dict, key, second);
    // Replacing releases the old value (first drops back to 1) and retains the new one. The key
    // keeps a single dictionary reference and is not retained again.
    EXPECT_EQ(CFGetRetainCount(first), 1);
    EXPECT_EQ(CFGetRetainCount(second), 2);
    EXPECT_EQ(CFGetRetainCount(key), 2);
    // AddValue only inserts missing keys, so the existing entry keeps second.
    CFDictionaryAddValue(dict, key, first); // present: no change
    EXPECT_EQ(CFDictionaryGetValue(dict, key), second);
    // Removal through an equal but distinct constant string releases both the stored key and its
    // value.
    CFDictionaryRemoveValue(dict, CFSTR("BSD Name"));
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(second), 1);

    // Many keys, then the whole dictionary goes.
    for (int i = 0; i < 1000; ++i) {
        CFStringRef k = string(std::to_string(i).c_str());
        CFDictionarySetValue(dict, k, second);
        CFRelease(k);
    }
    EXPECT_EQ(CFDictionaryGetCount(dict), 1000);
    // Each of the 1000 entries retains second, plus the caller's reference: 1001. The keys are now
    // held only by the dictionary.
    EXPECT_EQ(CFGetRetainCount(second), 1001);
    CFRelease(dict);
    // Releasing the dictionary releases every stored value, so second drops straight back to 1.
    EXPECT_EQ(CFGetRetainCount(second), 1);
    CFRelease(key);
    CFRelease(first);
    CFRelease(second);
}

TEST(Dictionary, EmptyAndWrongTypes) {
    CFDictionaryRef empty =
        CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(CFDictionaryGetCount(empty), 0);
    const void* untouched = kCFNull;
    // With a count of 0 nothing is written, so the sentinel stays.
    CFDictionaryGetKeysAndValues(empty, &untouched, &untouched);
    EXPECT_EQ(untouched, kCFNull);
    // A string passed as a dictionary is treated like an empty one: count 0 and not found, even
    // with a null out pointer.
    CFDictionaryRef notADictionary = reinterpret_cast<CFDictionaryRef>(CFSTR("x"));
    EXPECT_EQ(CFDictionaryGetCount(notADictionary), 0);
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(notADictionary, CFSTR("x"), nullptr));
    CFRelease(empty);
}

// Ranges whose end lies past the contents, however large, are refused and nothing is copied.
TEST(Ranges, PastTheEndIsRefusedWithoutOverflow) {
    const UniChar units[] = {'a', 'b'};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 2);
    const void* items[] = {s, s};
    CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
    const UInt8 bytes[] = {1, 2};
    CFDataRef data = CFDataCreate(nullptr, bytes, 2);
    // Three ranges: (1, huge) overflows location + length, (huge, 1) starts past the end, and (1,
    // 2) ends at 3, one past the length of 2. Each must leave its sentinel untouched and make no
    // substring.
    constexpr CFIndex huge = std::numeric_limits<CFIndex>::max();
    for (CFRange range : {CFRangeMake(1, huge), CFRangeMake(huge, 1), CFRangeMake(1, 2)}) {
        UniChar unit = '#';
        CFStringGetCharacters(s, range, &unit);
        EXPECT_EQ(unit, '#');
        EXPECT_EQ(CFStringCreateWithSubstring(nullptr, s, range), nullptr);
        const void* item = kCFNull;
        CFArrayGetValues(array, range, &item);
        EXPECT_EQ(item, kCFNull);
        UInt8 byte = 9;
        CFDataGetBytes(data, range, &byte);
        EXPECT_EQ(byte, 9);
    }
    UniChar last = 0;
    // (1, 1) ends at 2, equal to the length, so it is accepted and copies 'b'.
    CFStringGetCharacters(s, CFRangeMake(1, 1), &last);
    EXPECT_EQ(last, 'b');
    CFRelease(data);
    CFRelease(array);
    CFRelease(s);
}

} // namespace
