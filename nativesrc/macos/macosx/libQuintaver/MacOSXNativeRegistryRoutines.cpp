// SPDX-License-Identifier: Apache-2.0
// The device registry (master port, entries, planes, iterators, matching, properties) and the
// CoreFoundation values behind the handles it gives out.
#include "JNIFrame.h"
#include "NativeHandles.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <mach/mach.h>

#include <vector>

namespace {

using PlaneCall = kern_return_t (*)(io_registry_entry_t, const io_name_t, io_object_t*);

// The four plane natives: the object the platform stores, or none on a non-zero status.
jint planeCall(JNIEnv* env, PlaneCall call, jint registryEntry, jstring planeNameString) {
    // Starts as IO_OBJECT_NULL so that nothing unset is ever read; the value is only returned when
    // the call reports KERN_SUCCESS.
    io_object_t result = IO_OBJECT_NULL;
    kern_return_t status;
    {
        // The inner block ends the converted plane name as soon as the platform call has used it,
        // before the result is turned into a jint.
        jni::UTF8Chars plane(env, planeNameString);
        // When the plane name cannot be had as UTF-8, the platform is never called and Java gets
        // noHandle.
        if (!plane) return jni::noHandle;
        // The pointer lets the four plane natives share one body; each passes an
        // IORegistryEntryGet* function whose signature matches PlaneCall, e.g.
        // IORegistryEntryGetChildEntry or IORegistryEntryGetParentIterator.
        status = call(static_cast<io_registry_entry_t>(registryEntry), plane, &result);
    }
    // The object goes out as its raw Mach number, not through giveHandle, so it is given back with
    // the IOObjectRelease native rather than through releaseHandle.
    return status == KERN_SUCCESS ? static_cast<jint>(result) : jni::noHandle;
}

} // namespace

extern "C" {

// The registry.

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_getMasterPort(JNIEnv*, jobject) {
    mach_port_t masterPort = MACH_PORT_NULL;
    // On failure Java gets noHandle; on success it gets the port name itself, which is what
    // mach_port_deallocate below expects.
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) return jni::noHandle;
    return static_cast<jint>(masterPort);
}

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_mach_1port_1deallocate(JNIEnv*,
                                                                                        jobject,
                                                                                        jint port) {
    // Drops this task's right on the port name; the kern_return_t is discarded, so Java never
    // learns of a failure.
    mach_port_deallocate(mach_task_self(), static_cast<mach_port_t>(port));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryGetRootEntry(JNIEnv*,
                                                                                        jobject,
                                                                                        jint port) {
    // Like the plane natives, this returns the raw registry object number, not a handle from
    // NativeHandles.
    return static_cast<jint>(IORegistryGetRootEntry(static_cast<mach_port_t>(port)));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOBSDNameMatching(
    JNIEnv* env, jobject, jint masterPort, jstring bsdNameString) {
    CFMutableDictionaryRef matching;
    {
        // The scope frees the UTF-8 copy once IOBSDNameMatching has read it.
        jni::UTF8Chars name(env, bsdNameString);
        if (!name) return jni::noHandle;
        // The matching dictionary is created with its own reference, which giveHandle below hands
        // to Java; Java holds it until IOServiceGetMatchingServices consumes it or CFRelease gives
        // it back.
        matching = IOBSDNameMatching(static_cast<mach_port_t>(masterPort), 0, name);
    }
    return jni::giveHandle(matching);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOServiceGetMatchingServices(
    JNIEnv*, jobject, jint masterPort, jint dictionary) {
    // The holder keeps the dictionary alive until the call returns even if the caller releases
    // it on another thread meanwhile.
    jni::Held<CFDictionaryRef> matching(dictionary);
    // A handle naming no live dictionary fails here, before any reference is taken or consumed.
    if (!matching) return jni::noHandle;
    // The lookup consumes one reference: the caller's own, or, when Java owns none through the
    // handle (given up already, or only borrowed), one of ours, so that no reference the
    // library or another call holds is used up.
    auto consumed = jni::takeHandle<CFDictionaryRef>(dictionary);
    if (!consumed) consumed = cf::CFRef<CFDictionaryRef>::retain(matching.get());
    io_iterator_t iterator = IO_OBJECT_NULL;
    // release() passes the one reference to IOServiceGetMatchingServices, which consumes it on
    // success and failure alike, so nothing is released here on either path.
    if (IOServiceGetMatchingServices(static_cast<mach_port_t>(masterPort), consumed.release(),
                                     &iterator) != KERN_SUCCESS)
        return jni::noHandle;
    // The iterator is a raw object: it is walked with IOIteratorNext and given back with
    // IOObjectRelease.
    return static_cast<jint>(iterator);
}

JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryGetName(
    JNIEnv* env, jobject, jint registryRef) {
    // io_name_t is a fixed-size char array that the platform fills with a NUL-terminated name.
    io_name_t name;
    // On failure Java gets a null string and no exception.
    if (IORegistryEntryGetName(static_cast<io_registry_entry_t>(registryRef), name) != KERN_SUCCESS)
        return nullptr;
    // Device names are bytes from the system, not necessarily modified UTF-8.
    return jni::newString(env, name);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryGetChildEntry(
    JNIEnv* env, jobject, jint registryEntry, jstring planeNameString) {
    return planeCall(env, IORegistryEntryGetChildEntry, registryEntry, planeNameString);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryGetChildIterator(
    JNIEnv* env, jobject, jint registryEntry, jstring planeNameString) {
    return planeCall(env, IORegistryEntryGetChildIterator, registryEntry, planeNameString);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryGetParentEntry(
    JNIEnv* env, jobject, jint registryEntry, jstring planeNameString) {
    return planeCall(env, IORegistryEntryGetParentEntry, registryEntry, planeNameString);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryGetParentIterator(
    JNIEnv* env, jobject, jint registryEntry, jstring planeNameString) {
    return planeCall(env, IORegistryEntryGetParentIterator, registryEntry, planeNameString);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOIteratorNext(JNIEnv*, jobject,
                                                                                jint ioIterator) {
    // IOIteratorNext gives 0 once the iterator is exhausted; each object it returns carries a
    // reference of its own, to be given back with IOObjectRelease.
    return static_cast<jint>(IOIteratorNext(static_cast<io_iterator_t>(ioIterator)));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOIteratorIsValid(
    JNIEnv*, jobject, jint ioIterator) {
    // A zero result means the registry changed under the iterator, which must then be reset with
    // IOIteratorReset and walked again.
    return static_cast<jint>(IOIteratorIsValid(static_cast<io_iterator_t>(ioIterator)));
}

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOIteratorReset(JNIEnv*, jobject,
                                                                                 jint ioIterator) {
    IOIteratorReset(static_cast<io_iterator_t>(ioIterator));
}

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IOObjectRelease(JNIEnv*, jobject,
                                                                                 jint releaseRef) {
    // The status is discarded, so releasing an unknown number fails silently.
    IOObjectRelease(static_cast<io_object_t>(releaseRef));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_IORegistryEntryCreateCFProperties(
    JNIEnv*, jobject, jint registryEntry) {
    CFMutableDictionaryRef properties = nullptr;
    // The properties dictionary is a new reference; giveHandle makes Java its owner, to be given
    // back with CFRelease.
    if (IORegistryEntryCreateCFProperties(static_cast<io_registry_entry_t>(registryEntry),
                                          &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS)
        return jni::noHandle;
    return jni::giveHandle(properties);
}

// CoreFoundation values.

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFGetTypeID(
    JNIEnv*, jobject, jint getIDRef) {
    // The holder keeps the object alive during CFGetTypeID; the result is compared against the
    // constants the three TypeID natives below return.
    jni::Held<CFTypeRef> object(getIDRef);
    return static_cast<jint>(CFGetTypeID(object));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFBooleanGetTypeID(JNIEnv*,
                                                                                    jobject) {
    // Type IDs stay fixed for the process, so they can be fetched once and compared with any
    // value's CFGetTypeID.
    return static_cast<jint>(CFBooleanGetTypeID());
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFStringGetTypeID(JNIEnv*,
                                                                                   jobject) {
    return static_cast<jint>(CFStringGetTypeID());
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFNumberGetTypeID(JNIEnv*,
                                                                                   jobject) {
    return static_cast<jint>(CFNumberGetTypeID());
}

JNIEXPORT jint JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFRetain(
    JNIEnv*, jobject, jint retainRef) {
    jni::Held<CFTypeRef> object(retainRef);
    // A handle naming nothing live returns noHandle without retaining anything.
    if (!object) return jni::noHandle;
    // CFRetain adds one reference and giveHandle hands exactly that one to Java, so a borrowed
    // handle, such as a dictionary value, becomes one Java owns; the original handle keeps
    // whatever ownership it had.
    return jni::giveHandle(CFRetain(object));
}

JNIEXPORT void JNICALL Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFRelease(
    JNIEnv*, jobject, jint releaseRef) {
    jni::releaseHandle(releaseRef);
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFStringCreate(JNIEnv* env,
                                                                                jobject,
                                                                                jstring value) {
    CFStringRef string;
    {
        // StringChars yields the Java string's UTF-16 units, which are copied unchanged as UniChar
        // (both are 16-bit), so no encoding conversion happens; the scope releases them once the
        // CFString exists.
        jni::StringChars units(env, value);
        if (!units) return jni::noHandle;
        string = CFStringCreateWithCharacters(
            kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.get()), units.length());
    }
    return jni::giveHandle(string);
}

JNIEXPORT jstring JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFStringGetValue(JNIEnv* env,
                                                                                  jobject,
                                                                                  jint stringRef) {
    jni::Held<CFStringRef> string(stringRef);
    // The type check turns a handle to a number, boolean or other value (for instance one lent
    // from a dictionary) into null instead of reading it as a string.
    if (!string || CFGetTypeID(string) != CFStringGetTypeID()) return nullptr;
    // The length counts UTF-16 units, not characters: a string holding one character outside the
    // BMP has length 2.
    CFIndex length = CFStringGetLength(string);
    std::vector<UniChar> units(static_cast<size_t>(length));
    CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
    // The units go straight into a Java string, with no modified UTF-8 in between.
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(length));
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFBooleanCreate(JNIEnv*, jobject,
                                                                                 jboolean value) {
    return value ? 1 : 0;
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFNumberCreateInt32(JNIEnv*,
                                                                                     jobject,
                                                                                     jint) {
    return jni::noHandle;
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFDictionaryGetValueIfPresent(
    JNIEnv* env, jobject, jint dictionaryRef, jstring keyNameString) {
    jni::Held<CFDictionaryRef> dictionary(dictionaryRef);
    jni::UTF8Chars keyName(env, keyNameString);
    // Both the dictionary and the key text are required; either one missing returns noHandle.
    if (!dictionary || !keyName) return jni::noHandle;
    // The key's UTF-8 made into the CFString the dictionary's keys are compared with.
    auto key = cf::CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, keyName, kCFStringEncodingUTF8));
    // If the key cannot be made into a CFString, the lookup is skipped.
    if (!key) return jni::noHandle;
    // Lent, not given: the value lives as long as its dictionary.
    const void* value = nullptr;
    // The value can be of any CF type, so callers check it with CFGetTypeID before reading it as a
    // string.
    return CFDictionaryGetValueIfPresent(dictionary, key.get(), &value) ? jni::toHandle(value)
                                                                        : jni::noHandle;
}

JNIEXPORT jint JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFDictionaryGetCount(
    JNIEnv*, jobject, jint dictionaryRef) {
    jni::Held<CFDictionaryRef> dictionary(dictionaryRef);
    return static_cast<jint>(CFDictionaryGetCount(dictionary));
}

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeRegistryRoutines_CFDictionaryGetKeysAndValues(
    JNIEnv* env, jobject, jint dictionaryRef, jintArray returnKeys, jintArray returnValues) {
    jni::Held<CFDictionaryRef> dictionary(dictionaryRef);
    CFIndex count = CFDictionaryGetCount(dictionary);
    // An empty dictionary returns at once, leaving both Java arrays untouched.
    if (count == 0) return;
    jsize n = static_cast<jsize>(count);
    // Both arrays are checked for room for n handles before the platform writes anything, so a
    // check that fails leaves both arrays unchanged.
    if (!jni::holdsHandles(env, returnKeys, n) || !jni::holdsHandles(env, returnValues, n)) return;
    std::vector<const void*> keys(n), values(n);
    // keys[i] pairs with values[i]: a dictionary of three entries fills slots 0 to 2 of both
    // arrays in the same order.
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    // The stored handles are lent, not given: they stay valid only while the dictionary lives and
    // are never passed to CFRelease.
    jni::storeHandles(env, returnKeys, keys.data(), n);
    jni::storeHandles(env, returnValues, values.data(), n);
}

} // extern "C"
