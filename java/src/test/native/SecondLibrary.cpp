// SPDX-License-Identifier: Apache-2.0
// A second JNI library of ours for the tests, loaded into the JVM beside libQuintaver: its
// natives make and resolve CoreFoundation handles and IOKit objects through the frameworks it
// links, so a test can tell whether the two libraries share the frameworks' state.
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include "JNIFrame.h"
#include "NativeHandles.h"

#include <jni.h>
#include <vector>

extern "C" {

// A string made here from the bytes of value; its handle, which the caller releases.
JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_SecondLibrary_createString(JNIEnv* env, jclass, jstring value) {
    jni::UTF8Chars bytes(env, value);
    if (!bytes) return 0;
    return jni::giveHandle(CFStringCreateWithCString(nullptr, bytes, kCFStringEncodingUTF8));
}

// The text of the string that handle names, as this library's CoreFoundation sees it; null when
// the handle names no live string here.
JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_SecondLibrary_stringValue(JNIEnv* env, jclass, jint handle) {
    jni::Held<CFStringRef> string(handle);
    if (!string || CFGetTypeID(string) != CFStringGetTypeID()) return nullptr;
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> bytes(static_cast<size_t>(size));
    if (!CFStringGetCString(string, bytes.data(), size, kCFStringEncodingUTF8)) return nullptr;
    return jni::newString(env, bytes.data());
}

// The name of the registry entry that entry names, as this library's IOKit sees it; null when
// it names no entry here.
JNIEXPORT jstring JNICALL Java_com_quenlark_util_macos_macosx_SecondLibrary_registryEntryName(
    JNIEnv* env, jclass, jint entry) {
    io_name_t name;
    if (IORegistryEntryGetName(static_cast<io_registry_entry_t>(entry), name) != KERN_SUCCESS)
        return nullptr;
    return jni::newString(env, name);
}

// A dictionary made here holding one entry: key, made from its UTF-16 units as they are, to a
// string of value. Its handle, which the caller releases.
JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_SecondLibrary_createDictionary(
    JNIEnv* env, jclass, jstring key, jstring value) {
    jni::StringChars keyUnits(env, key);
    jni::StringChars valueUnits(env, value);
    if (!keyUnits || !valueUnits) return 0;
    auto keyString = cf::CFRef<CFStringRef>::adopt(
        CFStringCreateWithCharacters(nullptr, keyUnits.get(), keyUnits.length()));
    auto valueString = cf::CFRef<CFStringRef>::adopt(
        CFStringCreateWithCharacters(nullptr, valueUnits.get(), valueUnits.length()));
    const void* keys[] = {keyString.get()};
    const void* values[] = {valueString.get()};
    return jni::toHandle(CFDictionaryCreate(nullptr, keys, values, 1,
                                            &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks));
}

} // extern "C"
