// SPDX-License-Identifier: Apache-2.0
// Ours, not part of the CoreFoundation API: a C++ holder of one reference to a CoreFoundation
// object, released when the holder goes. C++ only; include it directly.
//
// Move-only, so each reference has one owner. Made in one of two ways that say where the
// reference comes from:
//   CFRef<CFStringRef>::adopt(CFStringCreate...)  takes over a reference the caller owns
//                                                  (a Create or Copy result)
//   CFRef<CFTypeRef>::retain(borrowed)             takes a new reference of its own
#pragma once
#ifndef __cplusplus
#error "CFRef.h is C++ only"
#endif
#include <CoreFoundation/CFBase.h>

#include <utility>

namespace cf {

template <class T> class CFRef {
  public:
    CFRef() = default;
    static CFRef adopt(T object) { return CFRef(object); }
    static CFRef retain(T object) {
        if (object) CFRetain(object);
        return CFRef(object);
    }

    CFRef(CFRef&& other) noexcept : object_(other.release()) {}
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
    ~CFRef() { reset(); }

    T get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Gives the reference up without releasing it (to a caller that takes ownership).
    T release() { return std::exchange(object_, nullptr); }

    // Releases the held reference (if any) and takes over `adopted` instead.
    void reset(T adopted = nullptr) {
        T old = std::exchange(object_, adopted);
        if (old) CFRelease(old);
    }

  private:
    explicit CFRef(T object) : object_(object) {}
    T object_ = nullptr;
};

} // namespace cf
