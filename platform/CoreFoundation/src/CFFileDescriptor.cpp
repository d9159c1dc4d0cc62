// SPDX-License-Identifier: Apache-2.0
// File-descriptor objects: the run loop waits in epoll for what is enabled on the descriptor,
// turns that kind off (callbacks are one-shot) and calls the object's callback.
#include "CFInternal.h"
#include "CFRunLoopInternal.h"

#include <CoreFoundation/CFFileDescriptor.h>
#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CFRef.h>

#include <atomic>
#include <mutex>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

struct __CFFileDescriptor {
    CFRuntimeBase base;
    int fd = -1;
    bool closeOnInvalidate = false;
    CFFileDescriptorCallBack callout = nullptr;
    CFFileDescriptorContext context = {};
    std::atomic<bool> valid{true};
    std::mutex mutex;
    CFOptionFlags enabled = 0;
    std::vector<uint32_t> sources; // handles, not references: each source retains the object
    // The descriptor is closed only if it is still open and owned; the info from the context is
    // released here.
    ~__CFFileDescriptor() {
        if (closeOnInvalidate && fd >= 0) ::close(fd);
        if (context.release && context.info) context.release(context.info);
    }
};

namespace {

// There are no equal, hash or description callbacks, so the runtime's defaults apply.
const CFRuntimeClass fileDescriptorClass = {
    "CFFileDescriptor", _CFRuntimeDestroy<__CFFileDescriptor>, nullptr, nullptr, nullptr};

CFTypeID fileDescriptorType() {
    // The function-local static registers the class once, on first use, even across threads.
    static const CFTypeID id = _CFRuntimeRegisterClass(&fileDescriptorClass);
    return id;
}

__CFFileDescriptor* asDescriptor(CFFileDescriptorRef f) {
    return cf::as<__CFFileDescriptor>(f, fileDescriptorType());
}

// Only the read and write bits are mapped; both enabled give EPOLLIN | EPOLLOUT.
uint32_t epollEvents(CFOptionFlags enabled) {
    uint32_t events = 0;
    if (enabled & kCFFileDescriptorReadCallBack) events |= EPOLLIN;
    if (enabled & kCFFileDescriptorWriteCallBack) events |= EPOLLOUT;
    return events;
}

// The sources still alive, retained; the caller holds the object's mutex.
std::vector<cf::CFRef<CFRunLoopSourceRef>> liveSources(__CFFileDescriptor* f) {
    std::vector<cf::CFRef<CFRunLoopSourceRef>> sources;
    // A handle whose source is gone is skipped but stays in f->sources. Each source found comes
    // back retained and is adopted, so dropping the vector releases it.
    for (uint32_t handle : f->sources)
        if (CFTypeRef source = _CFHandleCopyObject(handle))
            sources.push_back(cf::CFRef<CFRunLoopSourceRef>::adopt(
                static_cast<CFRunLoopSourceRef>(const_cast<void*>(source))));
    return sources;
}

// Sets what is enabled and what every source waits for.
void setEnabled(__CFFileDescriptor* f, CFOptionFlags enabled) {
    // The sources are updated after the lock is dropped, so no run loop code runs while the mutex
    // is held; the retained copies keep them alive meanwhile.
    std::vector<cf::CFRef<CFRunLoopSourceRef>> sources;
    {
        std::lock_guard guard(f->mutex);
        f->enabled = enabled;
        sources = liveSources(f);
    }
    for (const auto& source : sources)
        _CFRunLoopSourceSetEvents(source.get(), epollEvents(enabled));
}

// The run loop calls this with the object given as owner when the source was made.
void perform(CFTypeRef owner, uint32_t events) {
    auto* f = static_cast<__CFFileDescriptor*>(const_cast<void*>(owner));
    if (!f->valid) return;
    CFOptionFlags ready = 0;
    // A hang-up or an error is news to whoever waits for either kind.
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ready |= kCFFileDescriptorReadCallBack;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) ready |= kCFFileDescriptorWriteCallBack;
    CFOptionFlags fired;
    {
        std::lock_guard guard(f->mutex);
        fired = ready & f->enabled;
    }
    // Events for kinds that are not enabled are dropped. With only read enabled, EPOLLHUP makes
    // ready both kinds, but only read fires.
    if (!fired) return;
    // The fired kinds are disabled before the callout, so the callback can re-enable them;
    // disabling afterwards would undo that.
    CFFileDescriptorDisableCallBacks(reinterpret_cast<CFFileDescriptorRef>(f), fired);
    f->callout(reinterpret_cast<CFFileDescriptorRef>(f), fired, f->context.info);
}

} // namespace

CFTypeID CFFileDescriptorGetTypeID(void) {
    return fileDescriptorType();
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
    // A negative descriptor or a null callout yields nullptr.
    if (fd < 0 || !callout) return nullptr;
    __CFFileDescriptor* f = _CFRuntimeNew<__CFFileDescriptor>(fileDescriptorType());
    if (!f) return nullptr;
    f->fd = fd;
    f->closeOnInvalidate = closeOnInvalidate;
    f->callout = callout;
    if (context) {
        f->context = *context;
        // The stored info is whatever the retain callback returns.
        if (context->retain && context->info) f->context.info = context->retain(context->info);
    }
    return reinterpret_cast<CFFileDescriptorRef>(f);
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef ref) {
    __CFFileDescriptor* f = asDescriptor(ref);
    return f ? f->fd : -1;
}

void CFFileDescriptorGetContext(CFFileDescriptorRef ref, CFFileDescriptorContext* context) {
    __CFFileDescriptor* f = asDescriptor(ref);
    if (f && context) *context = f->context;
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef ref, CFOptionFlags types) {
    __CFFileDescriptor* f = asDescriptor(ref);
    // An invalidated object cannot be enabled, though disabling still works on it.
    if (!f || !f->valid) return;
    CFOptionFlags enabled;
    {
        std::lock_guard guard(f->mutex);
        // Bits other than the lowest two in types are dropped.
        enabled = f->enabled | (types & 3);
    }
    setEnabled(f, enabled);
}

void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef ref, CFOptionFlags types) {
    __CFFileDescriptor* f = asDescriptor(ref);
    if (!f) return;
    CFOptionFlags enabled;
    {
        std::lock_guard guard(f->mutex);
        enabled = f->enabled & ~types;
    }
    setEnabled(f, enabled);
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef ref) {
    __CFFileDescriptor* f = asDescriptor(ref);
    // The exchange lets only the first of several invalidating calls go on.
    if (!f || !f->valid.exchange(false)) return;
    // Its sources' references may be the last ones: keep it until they are gone.
    auto keep = cf::CFRef<CFFileDescriptorRef>::retain(ref);
    std::vector<cf::CFRef<CFRunLoopSourceRef>> sources;
    {
        std::lock_guard guard(f->mutex);
        sources = liveSources(f);
        // Clearing the list leaves later enable calls with no sources to update.
        f->sources.clear();
    }
    for (const auto& source : sources)
        CFRunLoopSourceInvalidate(source.get());
    // The descriptor is closed here and set to -1, so the destructor will not close it again.
    if (f->closeOnInvalidate && f->fd >= 0) {
        ::close(f->fd);
        f->fd = -1;
    }
}

Boolean CFFileDescriptorIsValid(CFFileDescriptorRef ref) {
    __CFFileDescriptor* f = asDescriptor(ref);
    return f && f->valid;
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef ref,
                                                       CFIndex order) {
    __CFFileDescriptor* f = asDescriptor(ref);
    if (!f || !f->valid) return nullptr;
    // Making the source and recording it under the same lock as setEnabled means a concurrent
    // enable either finds the new source or changed f->enabled before it was read here.
    std::lock_guard guard(f->mutex);
    CFRunLoopSourceRef source =
        _CFRunLoopSourceCreateWithDescriptor(f, f->fd, epollEvents(f->enabled), perform, order);
    if (!source) return nullptr;
    // A handle is kept, not a reference, since the source already retains this object.
    f->sources.push_back(_CFHandleFromObject(source));
    return source;
}
