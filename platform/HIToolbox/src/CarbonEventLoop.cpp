// SPDX-License-Identifier: Apache-2.0
// The application event loop on CoreFoundation's run loop. A thread that runs the loop gets a
// quit port for as long as its outermost run lasts: a connected packet socket whose receiving
// end is a run loop source of the thread's loop. The source keeps the run loop waiting even when
// nothing else is scheduled, and a quit request is a message on it, so that the quit is handled
// on the loop's own thread, by the run that is innermost when the message is read.
#include <HIToolbox/CarbonEvents.h>

#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFRunLoop.h>
#include <Linux/UniqueFd.h>
#include <mach/mach.h>
#include <mach/message.h>
#include <mach/socket_port.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr mach_msg_id_t kQuitMessage = 0x71756974; // 'quit'
// Long enough that a run never times out; CFRunLoopRunInMode takes it as no limit.
constexpr CFTimeInterval kForever = 1e10;

// The loop state of one thread, from its outermost run's start to that run's end.
struct ThreadLoop {
    CFRunLoopRef loop = nullptr;
    mach_port_name_t receiver = MACH_PORT_NULL; // read by the run loop source
    mach_port_name_t sender = MACH_PORT_NULL;   // written by QuitApplicationEventLoop
    cf::CFRef<CFMachPortRef> port;
    cf::CFRef<CFRunLoopSourceRef> source;
    std::vector<bool*> runs; // the quit flag of each run, innermost last

    ~ThreadLoop() {
        if (port) CFMachPortInvalidate(port.get());
        if (MACH_PORT_VALID(receiver)) mach_port_deallocate(mach_task_self(), receiver);
        if (MACH_PORT_VALID(sender)) mach_port_deallocate(mach_task_self(), sender);
    }
};

// The threads that run the loop now, and a quit request made while none did. Never destroyed:
// a quit may come while the process exits.
struct Loops {
    std::mutex mutex;
    std::vector<ThreadLoop*> running;
    bool pendingQuit = false;
};

Loops& loops() {
    static Loops* state = new Loops;
    return *state;
}

thread_local ThreadLoop* currentLoop = nullptr;

// A quit message read on this thread ends the run that is innermost now.
void handleQuitMessage(CFMachPortRef, void* msg, CFIndex size, void*) {
    ThreadLoop* thread = currentLoop;
    if (!thread || thread->runs.empty()) return;
    if (size < static_cast<CFIndex>(sizeof(mach_msg_header_t)) ||
        static_cast<mach_msg_header_t*>(msg)->msgh_id != kQuitMessage)
        return;
    *thread->runs.back() = true;
    // Called inside that run's CFRunLoopRunInMode, which takes the stop as it returns.
    CFRunLoopStop(thread->loop);
}

// The quit port of the calling thread, scheduled on its run loop; nullptr when it cannot be made.
ThreadLoop* openThreadLoop() {
    auto thread = std::make_unique<ThreadLoop>();
    thread->loop = CFRunLoopGetCurrent();
    if (!thread->loop) return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return nullptr;
    linuxsys::UniqueFd senderEnd(ends[1]);
    thread->receiver = mach::insertSocketPort(linuxsys::UniqueFd(ends[0]));
    thread->sender = mach::insertSocketPort(std::move(senderEnd));
    if (!MACH_PORT_VALID(thread->receiver) || !MACH_PORT_VALID(thread->sender)) return nullptr;
    CFMachPortContext context = {0, nullptr, nullptr, nullptr, nullptr};
    thread->port = cf::CFRef<CFMachPortRef>::adopt(CFMachPortCreateWithPort(
        kCFAllocatorDefault, thread->receiver, handleQuitMessage, &context, nullptr));
    if (!thread->port) return nullptr;
    thread->source = cf::CFRef<CFRunLoopSourceRef>::adopt(
        CFMachPortCreateRunLoopSource(kCFAllocatorDefault, thread->port.get(), 0));
    if (!thread->source) return nullptr;
    CFRunLoopAddSource(thread->loop, thread->source.get(), kCFRunLoopDefaultMode);
    if (!CFRunLoopContainsSource(thread->loop, thread->source.get(), kCFRunLoopDefaultMode))
        return nullptr;
    return thread.release();
}

// Asks the thread's loop to quit. Never waits: a full socket already holds quit requests the
// loop has not read, and one of those stands for this one.
void sendQuit(const ThreadLoop& thread) {
    mach_msg_header_t message = {};
    message.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    message.msgh_size = sizeof message;
    message.msgh_remote_port = thread.sender;
    message.msgh_id = kQuitMessage;
    mach_msg(&message, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof message, 0, MACH_PORT_NULL, 0,
             MACH_PORT_NULL);
}

} // namespace

void RunApplicationEventLoop(void) {
    ThreadLoop* thread = currentLoop;
    const bool outermost = thread == nullptr;
    if (outermost) {
        thread = openThreadLoop();
        if (!thread) return; // no run loop or no descriptors: nothing could ever end the wait
    }
    {
        std::lock_guard guard(loops().mutex);
        if (loops().pendingQuit) {
            loops().pendingQuit = false;
            if (outermost) delete thread;
            return;
        }
        if (outermost) loops().running.push_back(thread);
    }
    currentLoop = thread;

    bool quit = false;
    thread->runs.push_back(&quit);
    while (!quit) {
        SInt32 result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, kForever, false);
        // The quit port's source is gone (its connection failed): no quit could reach us.
        if (result == kCFRunLoopRunFinished &&
            !CFRunLoopContainsSource(thread->loop, thread->source.get(), kCFRunLoopDefaultMode))
            break;
    }
    assert(thread->runs.back() == &quit && "runs end innermost first");
    thread->runs.pop_back();

    if (outermost) {
        {
            std::lock_guard guard(loops().mutex);
            std::erase(loops().running, thread);
        }
        currentLoop = nullptr;
        delete thread;
    }
}

void QuitApplicationEventLoop(void) {
    std::lock_guard guard(loops().mutex);
    if (loops().running.empty()) {
        loops().pendingQuit = true;
        return;
    }
    for (const ThreadLoop* thread : loops().running)
        sendQuit(*thread);
}
