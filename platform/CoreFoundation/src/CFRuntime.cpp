// SPDX-License-Identifier: Apache-2.0
// The object runtime: type registration, creation, reference counts and the polymorphic calls.
#include "CFHandleTable.h"
#include "CFInternal.h"

#include <CoreFoundation/CFHandle.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using cf::handles::immortalCount;
using cf::handles::Slot;

// Built-in classes sit at their fixed identifiers; registered ones follow.
std::atomic<const CFRuntimeClass*> classes[_kCFRuntimeMaxClasses] = {
    nullptr,          &__CFAllocatorClass, &__CFNullClass,  &__CFStringClass,     &__CFBooleanClass,
    &__CFNumberClass, &__CFDataClass,      &__CFArrayClass, &__CFDictionaryClass,
};
std::atomic<CFTypeID> nextTypeID{_kCFRuntimeFirstRegisteredID};

// Every runtime object begins with a CFRuntimeBase, so any object reference is read as its header;
// null is not checked here, and each caller in this file tests for it first.
CFRuntimeBase* baseOf(CFTypeRef cf) {
    return static_cast<CFRuntimeBase*>(const_cast<void*>(cf));
}

// Atomic: a count that saturates sets the flag while other threads retain and release.
bool isImmortal(CFTypeRef cf) {
    return std::atomic_ref<uintptr_t>(baseOf(cf)->_cfinfo).load(std::memory_order_relaxed) &
           _kCFRuntimeImmortalFlag;
}

// The handle field is read through an atomic_ref because _CFHandleFromObject may write it under
// its mutex for an immortal object while other threads read it.
std::atomic_ref<uint32_t> handleField(CFTypeRef cf) {
    return std::atomic_ref<uint32_t>(baseOf(cf)->_handle);
}

// Goes by the type identifier kept in the object's header; an unregistered identifier gives null,
// which the callers below treat as a class with no callbacks.
const CFRuntimeClass* classOf(CFTypeRef cf) {
    return _CFRuntimeGetClassWithTypeID(cf::typeOf(cf));
}

// Runs once the count has reached zero; the order is remove, finalize, free, so the finalize
// callback still sees the object's memory whole.
void destroy(CFTypeRef cf, uint32_t handle) {
    // The handle dies first: from here on no one can reach the object through the table.
    cf::handles::remove(handle);
    // Classes without a finalize callback (the allocator and null classes below) go straight to
    // free.
    if (const CFRuntimeClass* cls = classOf(cf); cls && cls->finalize) cls->finalize(cf);
    std::free(const_cast<void*>(cf));
}

} // namespace

// A null class or a full table gives _kCFRuntimeIDNotAType; the release store pairs with the
// acquire load in _CFRuntimeGetClassWithTypeID, so a thread that sees the pointer also sees the
// class's fields.
CFTypeID _CFRuntimeRegisterClass(const CFRuntimeClass* cls) {
    if (!cls) return _kCFRuntimeIDNotAType;
    CFTypeID id = nextTypeID.fetch_add(1);
    // The counter is never wound back, so once one call draws an identifier past the table every
    // later registration fails too, and the drawn identifier is lost.
    if (id >= _kCFRuntimeMaxClasses) return _kCFRuntimeIDNotAType;
    classes[id].store(cls, std::memory_order_release);
    return id;
}

const CFRuntimeClass* _CFRuntimeGetClassWithTypeID(CFTypeID typeID) {
    // Identifier 0 and registered-but-empty slots hold null, so those also give null.
    if (typeID >= _kCFRuntimeMaxClasses) return nullptr;
    return classes[typeID].load(std::memory_order_acquire);
}

void* _CFRuntimeAllocate(size_t size) {
    // The block is never smaller than the header that _CFRuntimeInitInstance writes, and calloc
    // zeroes the rest, so fields a constructor leaves unset read as zero.
    if (size < sizeof(CFRuntimeBase)) size = sizeof(CFRuntimeBase);
    return std::calloc(1, size);
}

void _CFRuntimeFree(void* object) {
    std::free(object);
}

// Writes the header and gives the object a handle in the table; the caller owns the single
// reference that slot then counts.
Boolean _CFRuntimeInitInstance(void* object, CFTypeID typeID) {
    auto* base = static_cast<CFRuntimeBase*>(object);
    // Only the type bits are kept, so the immortal flag starts clear.
    base->_cfinfo = typeID & cf::typeIDMask;
    base->_reserved = 0;
    uint32_t handle = cf::handles::insert(object, false);
    base->_handle = handle;
    // A handle of 0 is taken as failure: the object is finalized and freed here, so after false
    // the caller must not touch it.
    if (handle == 0) {
        if (const CFRuntimeClass* cls = _CFRuntimeGetClassWithTypeID(typeID); cls && cls->finalize)
            cls->finalize(object);
        std::free(object);
        return false;
    }
    return true;
}

// The allocator argument is ignored and every instance comes from calloc; an unregistered typeID
// gives null before any memory is taken.
CFTypeRef _CFRuntimeCreateInstance(CFAllocatorRef, CFTypeID typeID, size_t size) {
    if (!_CFRuntimeGetClassWithTypeID(typeID)) return nullptr;
    void* object = _CFRuntimeAllocate(size);
    if (!object) return nullptr;
    return _CFRuntimeInitInstance(object, typeID) ? object : nullptr;
}

void _CFRuntimeSetImmortal(CFTypeRef cf) {
    if (!cf || isImmortal(cf)) return;
    // Null and already-immortal objects are left alone; otherwise the table marks the object's
    // slot immortal under its current handle.
    cf::handles::makeImmortal(const_cast<void*>(cf), handleField(cf).load());
}

uint32_t _CFHandleFromObject(CFTypeRef cf) {
    if (!cf) return 0;
    uint32_t handle = handleField(cf).load(std::memory_order_acquire);
    // Objects made by _CFRuntimeInitInstance already carry a handle, so only an immortal object
    // whose field still reads 0 takes the locked path.
    if (handle != 0 || !isImmortal(cf)) return handle;
    // A static constant gets its slot the first time its handle is asked for.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Read again under the lock: two threads can both see 0 at the first load, and only the first
    // to lock may insert, otherwise the constant would get two slots.
    handle = handleField(cf).load(std::memory_order_acquire);
    if (handle == 0) {
        handle = cf::handles::insert(const_cast<void*>(cf), true);
        handleField(cf).store(handle, std::memory_order_release);
    }
    return handle;
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf ? cf::typeOf(cf) : 0;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    // Immortal objects are not counted; for the others the count lives in the handle table's slot
    // word, not in the object, and a relaxed increment suffices since a retain publishes nothing.
    if (!cf || isImmortal(cf)) return cf;
    uint32_t handle = baseOf(cf)->_handle;
    Slot* slot = cf::handles::slotOf(handle);
    uint64_t before = slot->word.fetch_add(1, std::memory_order_relaxed);
    // When the count before plus this retain reaches saturatedCount the object is made immortal,
    // after which retain and release skip it and it is never destroyed.
    if (cf::handles::countOf(before) + 1 >= cf::handles::saturatedCount)
        cf::handles::makeImmortal(const_cast<void*>(cf), handle);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf || isImmortal(cf)) return;
    uint32_t handle = baseOf(cf)->_handle;
    Slot* slot = cf::handles::slotOf(handle);
    // acq_rel: the release half publishes this thread's writes to the object, and the acquire half
    // lets the thread that takes the count to 0 see every other thread's writes before destroying.
    uint64_t before = slot->word.fetch_sub(1, std::memory_order_acq_rel);
    // A count of 1 before the decrement means this release took it to 0, so only this caller
    // destroys.
    if (cf::handles::countOf(before) == 1) destroy(cf, handle);
}

// False for an unknown handle, a slot whose word no longer carries this handle, or a count already
// 0; true once a reference is dropped or the object is immortal.
Boolean _CFHandleRelease(uint32_t handle) {
    Slot* slot = cf::handles::slotOf(handle);
    if (!slot) return false;
    uint64_t word = slot->word.load(std::memory_order_acquire);
    for (;;) {
        if (cf::handles::handleOf(word) != handle || cf::handles::countOf(word) == 0) return false;
        if (cf::handles::countOf(word) == immortalCount) return true;
        // On failure compare_exchange_weak reloads word, so the checks above rerun on the fresh
        // value; on success word still holds the value from before the decrement.
        if (slot->word.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel)) break;
    }
    if (cf::handles::countOf(word) == 1) {
        // Ours was the last reference: the slot still holds the object until destroy frees it.
        destroy(slot->object.load(std::memory_order_acquire), handle);
    }
    return true;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf) return 0;
    // Immortal objects report immortalCount whatever their slot holds.
    if (isImmortal(cf)) return CFIndex{immortalCount};
    Slot* slot = cf::handles::slotOf(baseOf(cf)->_handle);
    return cf::handles::countOf(slot->word.load(std::memory_order_relaxed));
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    // Identical pointers are equal even when both are null or the class has no equal callback.
    if (cf1 == cf2) return true;
    if (!cf1 || !cf2 || cf::typeOf(cf1) != cf::typeOf(cf2)) return false;
    const CFRuntimeClass* cls = classOf(cf1);
    // A class without an equal callback compares by identity only, which already failed above.
    return cls && cls->equal && cls->equal(cf1, cf2);
}

CFHashCode CFHash(CFTypeRef cf) {
    if (!cf) return 0;
    const CFRuntimeClass* cls = classOf(cf);
    if (cls && cls->hash) return cls->hash(cf);
    // Without a hash callback the hash is the address shifted right by 4, which agrees with
    // identity-only equality for such classes.
    return reinterpret_cast<uintptr_t>(cf) >> 4;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    const CFRuntimeClass* cls = _CFRuntimeGetClassWithTypeID(typeID);
    // Returns a new string the caller must release, or null for an unregistered identifier.
    return cls ? CFStringCreateWithCString(nullptr, cls->className, kCFStringEncodingUTF8)
               : nullptr;
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (!cf) return nullptr;
    const CFRuntimeClass* cls = classOf(cf);
    if (cls && cls->copyDebugDesc) {
        // A class whose callback returns null falls back to the generic form: the class name (or
        // "?") and the address.
        if (CFStringRef text = cls->copyDebugDesc(cf)) return text;
    }
    // snprintf cuts a longer class name short to fit 96 bytes rather than writing past them.
    char text[96];
    std::snprintf(text, sizeof text, "<%s %p>", cls ? cls->className : "?", cf);
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

void CFShow(CFTypeRef cf) {
    CFStringRef text = cf ? CFCopyDescription(cf) : nullptr;
    // A null text, from a null cf or a description that could not be made, prints "(null)".
    std::optional<std::string> utf8 = _CFStringCopyUTF8String(text);
    std::fprintf(stderr, "%s\n", utf8 ? utf8->c_str() : "(null)");
    if (text) CFRelease(text);
}

CFStringRef cf::describe(const std::string& text) {
    // The bytes must be valid UTF-8: decoding is strict, so malformed text gives null; the length
    // is the string's size, so embedded NULs are kept.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Allocators and the null object: constants of the process.

struct __CFAllocator {
    CFRuntimeBase base;
};
struct __CFNull {
    CFRuntimeBase base;
};

// No callbacks at all: these objects are never finalized, compare by identity, hash by address and
// describe generically.
const CFRuntimeClass __CFAllocatorClass = {"CFAllocator", nullptr, nullptr, nullptr, nullptr};
const CFRuntimeClass __CFNullClass = {"CFNull", nullptr, nullptr, nullptr, nullptr};

namespace {
// Built statically rather than through _CFRuntimeInitInstance, so no calloc or handle insert
// happens for them at creation.
__CFAllocator systemAllocator = {CF_RUNTIME_STATIC_BASE(_kCFRuntimeIDCFAllocator)};
__CFAllocator mallocAllocator = {CF_RUNTIME_STATIC_BASE(_kCFRuntimeIDCFAllocator)};
__CFAllocator nullAllocator = {CF_RUNTIME_STATIC_BASE(_kCFRuntimeIDCFAllocator)};
__CFNull nullObject = {CF_RUNTIME_STATIC_BASE(_kCFRuntimeIDCFNull)};
} // namespace

// kCFAllocatorDefault is null; the creation functions shown here ignore their allocator argument,
// so it and the named allocators behave alike.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &systemAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &mallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &nullAllocator;
const CFNullRef kCFNull = &nullObject;

CFTypeID CFAllocatorGetTypeID() {
    return _kCFRuntimeIDCFAllocator;
}
CFTypeID CFNullGetTypeID() {
    return _kCFRuntimeIDCFNull;
}
