// SPDX-License-Identifier: Apache-2.0
// CoreFoundation objects as the Java int handles the natives take and give back.
//
// A handle names an object for its whole life, and nothing once the object is gone: every
// native resolves a handle through Held, which takes a reference for the length of the call,
// so that a stale handle gives the native's failure value and an object released by another
// thread meanwhile stays valid until the native is done with it.
//
// Ownership: the handle table counts the references Java owns apart from the library's own
// (containers, calls in progress). A native that gives Java a reference (Create, Copy, Retain)
// returns it through giveHandle, which adds one reference Java owns; a look-up that only lends
// a value (a dictionary's value or key) returns it through toHandle, which adds none. A release
// through a native (releaseHandle, or takeHandle for a call that consumes a reference) gives
// back only a reference Java owns: a handle released once too often, or one Java only
// borrowed, drops nothing, so a caller's mistake never frees an object the library or another
// call still uses.
#pragma once
#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <jni.h>

namespace jni {

// The handle of an object Java only borrows (it owns no reference through it), bit for bit in a
// Java int (it may be negative); 0 for NULL.
inline jint toHandle(CFTypeRef borrowed) {
    return static_cast<jint>(_CFHandleFromObject(borrowed));
}

// Hands the native's own reference of an object (a Create, Copy or Retain result) to Java: its
// handle, with one more reference Java owns and gives back through releaseHandle; 0 for NULL.
inline jint giveHandle(CFTypeRef owned) {
    return static_cast<jint>(_CFHandleExportReference(owned));
}

// The live object of a handle, held (retained) until the holder goes out of scope; tests false
// for 0 or a handle that names no live object. T may be a pointer to a mutable object, as the
// Security references are.
template <class T> class Held {
  public:
    explicit Held(jint handle)
        : object_(cf::CFRef<T>::adopt(static_cast<T>(
              const_cast<void*>(_CFHandleCopyObject(static_cast<uint32_t>(handle)))))) {}

    explicit operator bool() const { return static_cast<bool>(object_); }
    T get() const { return object_.get(); }
    operator T() const { return object_.get(); }

  private:
    cf::CFRef<T> object_;
};

// Drops one reference Java owns; false, with nothing done, when Java owns none through the
// handle (released once too often, only borrowed, or naming no live object).
inline bool releaseHandle(jint handle) {
    return _CFHandleReleaseExported(static_cast<uint32_t>(handle));
}

// One reference Java owns, taken over for a platform call that consumes it; holds nothing when
// Java owns none through the handle.
template <class T> cf::CFRef<T> takeHandle(jint handle) {
    return cf::CFRef<T>::adopt(
        static_cast<T>(_CFHandleTakeExportedReference(static_cast<uint32_t>(handle))));
}

// Whether array has room for count handles (a null array has none).
inline bool holdsHandles(JNIEnv* env, jintArray array, jsize count) {
    return array && env->GetArrayLength(array) >= count;
}

// Writes the handles of count objects into elements 0..count-1 of array, leaving the rest as
// they were. Writes nothing, and returns false, when the array is null or shorter than count.
inline bool storeHandles(JNIEnv* env, jintArray array, const void* const* objects, jsize count) {
    if (!holdsHandles(env, array, count)) return false;
    constexpr jsize chunk = 256;
    jint handles[chunk];
    for (jsize start = 0; start < count; start += chunk) {
        jsize n = count - start < chunk ? count - start : chunk;
        for (jsize i = 0; i < n; ++i)
            handles[i] = toHandle(objects[start + i]);
        env->SetIntArrayRegion(array, start, n, handles);
    }
    return true;
}

} // namespace jni
