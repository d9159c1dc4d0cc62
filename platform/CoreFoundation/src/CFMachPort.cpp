// SPDX-License-Identifier: Apache-2.0
// Mach-port objects: the run loop waits on the port's connection and, when a message is
// there, receives it (without waiting) and hands it to the callback. A closed connection
// invalidates the object, which takes its sources out of every run loop.
#include "CFInternal.h"
#include "CFRunLoopInternal.h"

#include <CoreFoundation/CFHandle.h>

#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRef.h>
#include <mach/message.h>
#include <mach/socket_port.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <vector>

// Made only by CFMachPortCreateWithPort, which needs both a socket connection for the port name
// and a callback. The runtime frees it through _CFRuntimeDestroy, which runs the destructor below.
struct __CFMachPort {
    CFRuntimeBase base;
    mach_port_t port = MACH_PORT_NULL;
    std::shared_ptr<mach::SocketPort> connection; // keeps the socket open while we wait on it
    CFMachPortCallBack callout = nullptr;
    CFMachPortInvalidationCallBack invalidation = nullptr;
    CFMachPortContext context = {};
    // Cleared once, by the exchange in CFMachPortInvalidate. perform and
    // CFMachPortCreateRunLoopSource check it, so an invalidated port receives nothing and gets no
    // new sources.
    std::atomic<bool> valid{true};
    // Guards only the sources list, which source creation and invalidation may touch from
    // different threads.
    std::mutex mutex;
    std::vector<uint32_t> sources; // handles, not references: each source retains the port
    // The receive buffer that perform reuses for every message. It starts at 1024 bytes and only
    // grows, up to the largest message accepted.
    std::vector<uint8_t> buffer;
    // Balances the context retain taken at creation, and runs when the last reference goes.
    ~__CFMachPort() {
        if (context.release && context.info) context.release(context.info);
    }
};

namespace {

const CFRuntimeClass machPortClass = {"CFMachPort", _CFRuntimeDestroy<__CFMachPort>, nullptr,
                                      nullptr, nullptr};

// The function-local static registers the class once, even if the first calls race.
CFTypeID machPortType() {
    static const CFTypeID id = _CFRuntimeRegisterClass(&machPortClass);
    return id;
}

__CFMachPort* asPort(CFMachPortRef port) {
    return cf::as<__CFMachPort>(port, machPortType());
}

// The callback of the port's run-loop sources: owner is the port the source retains, and events
// are the epoll events that woke it. Each call hands at most one message to the callout.
void perform(CFTypeRef owner, uint32_t events) {
    auto* port = static_cast<__CFMachPort*>(const_cast<void*>(owner));
    if (!port->valid) return;
    if (port->buffer.size() < 1024) port->buffer.resize(1024);
    for (;;) {
        auto* header = reinterpret_cast<mach_msg_header_t*>(port->buffer.data());
        // MACH_RCV_TIMEOUT with a zero timeout makes this a poll, so it never blocks the run loop.
        // MACH_RCV_LARGE leaves a too-large message queued and reports its size in msgh_size.
        mach_msg_return_t result = mach_msg(
            header, MACH_RCV_MSG | MACH_RCV_TIMEOUT | MACH_RCV_LARGE, 0,
            static_cast<mach_msg_size_t>(port->buffer.size()), port->port, 0, MACH_PORT_NULL);
        // Example: a 3000-byte message with a 1024-byte buffer gives MACH_RCV_TOO_LARGE with
        // msgh_size 3000, so the buffer grows to 3000 and the receive is retried. A size above
        // MACH_MSG_SIZE_MAX, or one not larger than the buffer, falls through to invalidation, so
        // the loop cannot spin.
        if (result == MACH_RCV_TOO_LARGE && header->msgh_size <= MACH_MSG_SIZE_MAX &&
            header->msgh_size > port->buffer.size()) {
            port->buffer.resize(header->msgh_size);
            continue;
        }
        if (result == MACH_MSG_SUCCESS) {
            // The header points into the port's buffer, and the next receive reuses that buffer.
            port->callout(reinterpret_cast<CFMachPortRef>(port), header,
                          static_cast<CFIndex>(header->msgh_size), port->context.info);
            return;
        }
        // A timeout with no hang-up or error means the socket had no message yet, so the port
        // keeps waiting. Any other result, or a timeout with EPOLLHUP or EPOLLERR, falls through
        // to invalidation.
        if (result == MACH_RCV_TIMED_OUT && !(events & (EPOLLHUP | EPOLLERR))) return;
        // The connection has closed (or the name died): nothing will come any more.
        CFMachPortInvalidate(reinterpret_cast<CFMachPortRef>(port));
        return;
    }
}

} // namespace

CFTypeID CFMachPortGetTypeID(void) {
    return machPortType();
}

// The allocator is ignored. shouldFreeInfo starts true, so every early return tells the caller the
// info was not taken. It turns false only once the port holds the context.
CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef, mach_port_t portNum,
                                       CFMachPortCallBack callout, CFMachPortContext* context,
                                       Boolean* shouldFreeInfo) {
    if (shouldFreeInfo) *shouldFreeInfo = true;
    // Only port names that the mach layer knows as socket ports are accepted; any other gives
    // NULL.
    auto connection = mach::lookupSocketPort(portNum);
    if (!connection || !callout) return nullptr;
    __CFMachPort* port = _CFRuntimeNew<__CFMachPort>(machPortType());
    if (!port) return nullptr;
    port->port = portNum;
    port->connection = std::move(connection);
    port->callout = callout;
    if (context) {
        port->context = *context;
        // The stored info is what retain returned, and the callout, the invalidation callback and
        // the destructor's release all get that value.
        if (context->retain && context->info)
            port->context.info = const_cast<void*>(context->retain(context->info));
    }
    if (shouldFreeInfo) *shouldFreeInfo = false;
    return reinterpret_cast<CFMachPortRef>(port);
}

mach_port_t CFMachPortGetPort(CFMachPortRef p) {
    __CFMachPort* port = asPort(p);
    return port ? port->port : MACH_PORT_NULL;
}

void CFMachPortGetContext(CFMachPortRef p, CFMachPortContext* context) {
    __CFMachPort* port = asPort(p);
    if (port && context) *context = port->context;
}

void CFMachPortInvalidate(CFMachPortRef p) {
    __CFMachPort* port = asPort(p);
    // The exchange lets only the first call go on, so the sources are invalidated and the
    // invalidation callback runs at most once.
    if (!port || !port->valid.exchange(false)) return;
    // Its sources' references may be the last ones: keep it until the callback has run.
    auto keep = cf::CFRef<CFMachPortRef>::retain(p);
    // The handles are taken out under the mutex and resolved afterwards. A handle that yields no
    // object is skipped.
    std::vector<uint32_t> handles;
    {
        std::lock_guard guard(port->mutex);
        handles.swap(port->sources);
    }
    std::vector<cf::CFRef<CFRunLoopSourceRef>> sources;
    for (uint32_t handle : handles)
        if (CFTypeRef source = _CFHandleCopyObject(handle))
            sources.push_back(cf::CFRef<CFRunLoopSourceRef>::adopt(
                static_cast<CFRunLoopSourceRef>(const_cast<void*>(source))));
    // Runs without the port's mutex held. Each invalidation detaches the source from its run loops
    // and may drop the source's last reference, and with it the source's reference to this port;
    // keep guards against that.
    for (const auto& source : sources)
        CFRunLoopSourceInvalidate(source.get());
    // Runs after the sources are gone, while the context info is still held.
    if (port->invalidation) port->invalidation(p, port->context.info);
}

Boolean CFMachPortIsValid(CFMachPortRef p) {
    __CFMachPort* port = asPort(p);
    return port && port->valid;
}

void CFMachPortSetInvalidationCallBack(CFMachPortRef p, CFMachPortInvalidationCallBack callout) {
    if (__CFMachPort* port = asPort(p)) port->invalidation = callout;
}

// order is only stored. The source watches the connection's socket for EPOLLIN and calls perform.
// The caller owns the returned source. The port keeps only its handle, so invalidation can find
// the source without keeping it alive.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef p, CFIndex order) {
    __CFMachPort* port = asPort(p);
    if (!port || !port->valid) return nullptr;
    CFRunLoopSourceRef source = _CFRunLoopSourceCreateWithDescriptor(
        port, port->connection->socket(), EPOLLIN, perform, order);
    if (!source) return nullptr;
    std::lock_guard guard(port->mutex);
    port->sources.push_back(_CFHandleFromObject(source));
    return source;
}
