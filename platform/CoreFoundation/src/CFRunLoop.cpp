// SPDX-License-Identifier: Apache-2.0
// Run loops on epoll: one epoll set per mode of each run loop, holding the descriptors of that
// mode's sources and the loop's wake-up eventfd. Waiting is epoll_wait and nothing else.
#include "CFInternal.h"
#include "CFRunLoopInternal.h"

#include <Linux/UniqueFd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

namespace {

// One lock for every run loop and source: adding and removing are rare, and a single lock
// cannot be taken in the wrong order. It is never held while a source performs.
std::mutex& lock() {
    // Made with new and never destroyed, so calls that take the lock still work during program
    // exit.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Source tags start at 1, so 0 in epoll data can only mean the loop's eventfd.
constexpr uint64_t kWakeTag = 0;

// Counts one wake-up on a loop's eventfd. A full counter (EAGAIN) already holds a wake-up the
// loop has not read, so that is success too. Only write(2): safe in a signal handler.
int signalWakeUp(int wake) {
    const uint64_t one = 1;
    for (;;) {
        if (write(wake, &one, sizeof one) == sizeof one) return 0;
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return -errno;
    }
}

} // namespace

struct __CFRunLoopSource;

// One entry per distinct mode. Common modes share the default mode's entry.
struct __CFRunLoopMode {
    CFStringRef name = nullptr;
    linuxsys::UniqueFd epoll;
    // Each entry holds one reference to its source, which the caller of detach releases.
    std::map<uint64_t, __CFRunLoopSource*> sources; // tag -> source (retained)
};

struct __CFRunLoop {
    CFRuntimeBase base;
    linuxsys::UniqueFd wake; // a loop exists only with its eventfd
    // Set by CFRunLoopStop and consumed by the next check in CFRunLoopRunInMode.
    std::atomic<bool> stopRequested{false};
    // The number of CFRunLoopRunInMode calls active on this loop, nested ones included.
    std::atomic<int> running{0};
    // Grows with each add and is never reused, so an event left from a removed source finds no
    // entry.
    uint64_t nextTag = 1;
    // Memberships refer to modes by index, so modes are only ever appended.
    std::vector<__CFRunLoopMode> modes;
    ~__CFRunLoop();
};

struct __CFRunLoopSource {
    CFRuntimeBase base;
    CFTypeRef owner = nullptr;
    // The source neither opens nor closes this descriptor.
    int fd = -1;
    // 0 keeps the descriptor out of the epoll sets (see watch).
    uint32_t events = 0;
    void (*perform)(CFTypeRef, uint32_t) = nullptr;
    CFIndex order = 0;
    std::atomic<bool> valid{true};
    // One entry per loop and mode the source is in. The tag is both its key in that mode's map and
    // its epoll data.
    struct Membership {
        __CFRunLoop* loop;
        size_t mode;
        uint64_t tag;
    };
    std::vector<Membership> memberships; // not retained: a loop leaves them when it dies
    ~__CFRunLoopSource() {
        if (owner) CFRelease(owner);
    }
};

namespace {

void runLoopFinalize(CFTypeRef cf);
// A finalize callback, so that the sources are detached and released before the destructor runs.
const CFRuntimeClass runLoopClass = {"CFRunLoop", runLoopFinalize, nullptr, nullptr, nullptr};
const CFRuntimeClass sourceClass = {"CFRunLoopSource", _CFRuntimeDestroy<__CFRunLoopSource>,
                                    nullptr, nullptr, nullptr};

// NULL and kCFRunLoopCommonModes both count as the default mode.
bool sameMode(CFStringRef a, CFStringRef b) {
    auto normal = [](CFStringRef m) {
        return (!m || CFEqual(m, kCFRunLoopCommonModes)) ? kCFRunLoopDefaultMode : m;
    };
    return CFEqual(normal(a), normal(b));
}

// The index of the mode (made when create is set); -1 when it does not exist or cannot be made.
long findMode(__CFRunLoop* rl, CFStringRef name, bool create) {
    for (size_t i = 0; i < rl->modes.size(); ++i)
        if (sameMode(rl->modes[i].name, name)) return static_cast<long>(i);
    if (!create) return -1;
    __CFRunLoopMode mode;
    mode.epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!mode.epoll) return -1;
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    // A mode that cannot see the wake-up could never be stopped.
    if (epoll_ctl(mode.epoll.get(), EPOLL_CTL_ADD, rl->wake.get(), &wake) != 0) return -1;
    // A common or NULL name is stored as the default mode, which keeps each mode's entry unique
    // under sameMode.
    bool common = !name || CFEqual(name, kCFRunLoopCommonModes);
    mode.name = static_cast<CFStringRef>(CFRetain(common ? kCFRunLoopDefaultMode : name));
    rl->modes.push_back(std::move(mode));
    return static_cast<long>(rl->modes.size() - 1);
}

// A source whose events are 0 is not watched: ADD does nothing, and MOD or DEL remove the
// descriptor. If MOD fails because an earlier 0 removed the descriptor, it is added again.
void watch(__CFRunLoop* rl, size_t mode, uint64_t tag, __CFRunLoopSource* source, int op) {
    if (source->events == 0) {
        if (op != EPOLL_CTL_ADD)
            epoll_ctl(rl->modes[mode].epoll.get(), EPOLL_CTL_DEL, source->fd, nullptr);
        return;
    }
    epoll_event event = {};
    event.events = source->events;
    event.data.u64 = tag;
    if (epoll_ctl(rl->modes[mode].epoll.get(), op, source->fd, &event) != 0 && op == EPOLL_CTL_MOD)
        epoll_ctl(rl->modes[mode].epoll.get(), EPOLL_CTL_ADD, source->fd, &event);
}

// Takes the source out of one mode of one loop; the caller holds the lock and releases the
// returned source after unlocking.
__CFRunLoopSource* detach(__CFRunLoop* rl, size_t mode, uint64_t tag) {
    auto& sources = rl->modes[mode].sources;
    auto it = sources.find(tag);
    if (it == sources.end()) return nullptr;
    __CFRunLoopSource* source = it->second;
    sources.erase(it);
    // The error is ignored: the descriptor may already be absent when its events were 0.
    epoll_ctl(rl->modes[mode].epoll.get(), EPOLL_CTL_DEL, source->fd, nullptr);
    std::erase_if(source->memberships,
                  [&](const auto& m) { return m.loop == rl && m.mode == mode && m.tag == tag; });
    return source;
}

// Detaches every source under the lock, then releases them after unlocking, so no source
// destructor runs while the non-recursive lock is held.
void runLoopFinalize(CFTypeRef cf) {
    auto* rl = static_cast<__CFRunLoop*>(const_cast<void*>(cf));
    std::vector<__CFRunLoopSource*> released;
    {
        std::lock_guard guard(lock());
        for (size_t m = 0; m < rl->modes.size(); ++m) {
            // The tags are copied first because detach erases from the map being walked.
            std::vector<uint64_t> tags;
            for (auto& [tag, source] : rl->modes[m].sources)
                tags.push_back(tag);
            for (uint64_t tag : tags)
                if (auto* s = detach(rl, m, tag)) released.push_back(s);
        }
    }
    for (auto* source : released)
        CFRelease(source);
    // The destructor releases the mode names; the UniqueFds close the epoll sets and the eventfd.
    rl->~__CFRunLoop();
}

CFTypeID runLoopType() {
    static const CFTypeID id = _CFRuntimeRegisterClass(&runLoopClass);
    return id;
}

CFTypeID sourceType() {
    static const CFTypeID id = _CFRuntimeRegisterClass(&sourceClass);
    return id;
}

__CFRunLoop* asLoop(CFRunLoopRef rl) {
    return cf::as<__CFRunLoop>(rl, runLoopType());
}
__CFRunLoopSource* asSource(CFRunLoopSourceRef s) {
    return cf::as<__CFRunLoopSource>(s, sourceType());
}

void wakeUp(__CFRunLoop* rl) {
    [[maybe_unused]] int woken = signalWakeUp(rl->wake.get());
    // assert checks only in builds without NDEBUG; otherwise the result is ignored.
    assert(woken == 0 && "a loop's eventfd takes a wake-up");
}

// The thread's loop, released when the thread ends.
struct ThreadLoop {
    CFRunLoopRef loop = nullptr;
    ~ThreadLoop() {
        if (loop) CFRelease(loop);
    }
};
// Created by CFRunLoopGetCurrent on first use on each thread, and released when the thread exits.
thread_local ThreadLoop threadLoop;

} // namespace

__CFRunLoop::~__CFRunLoop() {
    for (auto& mode : modes)
        CFRelease(mode.name);
}

CFTypeID CFRunLoopGetTypeID(void) {
    return runLoopType();
}
CFTypeID CFRunLoopSourceGetTypeID(void) {
    return sourceType();
}

// Returns the thread's own reference without retaining it for the caller.
CFRunLoopRef CFRunLoopGetCurrent(void) {
    if (!threadLoop.loop) {
        // Without its eventfd a loop could never be woken or stopped: no loop then (a later
        // call tries again), rather than one that would wait for ever.
        linuxsys::UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake) return nullptr;
        __CFRunLoop* rl = _CFRuntimeNew<__CFRunLoop>(runLoopType());
        if (!rl) return nullptr;
        rl->wake = std::move(wake);
        threadLoop.loop = rl;
    }
    return threadLoop.loop;
}

// Invalid sources are not added, and adding a source to a mode it is already in does nothing. The
// mode is created on first use.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef src, CFStringRef modeName) {
    __CFRunLoop* rl = asLoop(loop);
    __CFRunLoopSource* source = asSource(src);
    if (!rl || !source || !source->valid) return;
    std::lock_guard guard(lock());
    long mode = findMode(rl, modeName, true);
    if (mode < 0) return;
    for (auto& m : source->memberships)
        if (m.loop == rl && m.mode == static_cast<size_t>(mode)) return; // already there
    uint64_t tag = rl->nextTag++;
    // The mode's map keeps this reference until detach takes the source out.
    CFRetain(source);
    rl->modes[mode].sources[tag] = source;
    source->memberships.push_back({rl, static_cast<size_t>(mode), tag});
    watch(rl, mode, tag, source, EPOLL_CTL_ADD);
    // A loop that waits already sees the new source on its next wait.
    wakeUp(rl);
}

// Does nothing if the mode does not exist or the source is not in it.
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef src, CFStringRef modeName) {
    __CFRunLoop* rl = asLoop(loop);
    __CFRunLoopSource* source = asSource(src);
    if (!rl || !source) return;
    __CFRunLoopSource* released = nullptr;
    {
        std::lock_guard guard(lock());
        long mode = findMode(rl, modeName, false);
        if (mode < 0) return;
        for (auto& m : source->memberships) {
            if (m.loop == rl && m.mode == static_cast<size_t>(mode)) {
                released = detach(rl, mode, m.tag);
                break;
            }
        }
    }
    // Wakes a waiting run, so that it looks again and finishes if the mode is now empty.
    if (released) {
        wakeUp(rl);
        CFRelease(released);
    }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef src, CFStringRef modeName) {
    __CFRunLoop* rl = asLoop(loop);
    __CFRunLoopSource* source = asSource(src);
    if (!rl || !source) return false;
    std::lock_guard guard(lock());
    // An unknown mode gives -1, which no membership's index matches.
    long mode = findMode(rl, modeName, false);
    for (auto& m : source->memberships)
        if (m.loop == rl && static_cast<long>(m.mode) == mode) return true;
    return false;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef src) {
    __CFRunLoopSource* source = asSource(src);
    // The exchange makes invalidation happen once. Afterwards the source cannot be added, and
    // pending events for it are skipped.
    if (!source || !source->valid.exchange(false)) return;
    std::vector<std::pair<__CFRunLoop*, __CFRunLoopSource*>> released;
    {
        std::lock_guard guard(lock());
        // Copied because detach erases from source->memberships while this loop walks it.
        auto memberships = source->memberships;
        for (auto& m : memberships)
            if (auto* s = detach(m.loop, m.mode, m.tag)) released.push_back({m.loop, s});
    }
    for (auto& [rl, s] : released) {
        wakeUp(rl);
        CFRelease(s);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef src) {
    __CFRunLoopSource* source = asSource(src);
    return source && source->valid;
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef src) {
    __CFRunLoopSource* source = asSource(src);
    return source ? source->order : 0;
}

void CFRunLoopStop(CFRunLoopRef loop) {
    // Only an atomic store and a write(2): safe in a signal handler.
    auto* rl = static_cast<__CFRunLoop*>(loop);
    if (!rl) return;
    // The flag is set before the write, so the woken loop sees it at the top of its next pass.
    rl->stopRequested.store(true);
    [[maybe_unused]] int woken = signalWakeUp(rl->wake.get());
    assert(woken == 0 && "a loop's eventfd takes a wake-up");
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
    __CFRunLoop* rl = asLoop(loop);
    if (!rl) return;
    wakeUp(rl);
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef loop) {
    __CFRunLoop* rl = asLoop(loop);
    // True while any run call is active, including while a source performs; not only during
    // epoll_wait.
    return rl && rl->running.load() > 0;
}

// Runs only the calling thread's loop. Each pass checks for a stop, looks up the mode, computes
// the timeout, waits, and then performs the ready sources.
SInt32 CFRunLoopRunInMode(CFStringRef modeName, CFTimeInterval seconds,
                          Boolean returnAfterSourceHandled) {
    __CFRunLoop* rl = asLoop(CFRunLoopGetCurrent());
    if (!rl) return kCFRunLoopRunFinished;
    using Clock = std::chrono::steady_clock;
    // 1e9 seconds or more, or NaN, means no deadline. A zero or negative interval times out before
    // any wait.
    bool forever = !(seconds < 1e9);
    Clock::time_point deadline =
        forever ? Clock::time_point::max()
                : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::max(seconds, 0.0)));
    rl->running++;
    SInt32 result = kCFRunLoopRunFinished;
    for (;;) {
        // The exchange consumes the request, so one stop ends one run call.
        if (rl->stopRequested.exchange(false)) {
            result = kCFRunLoopRunStopped;
            break;
        }
        int epoll;
        {
            std::lock_guard guard(lock());
            long mode = findMode(rl, modeName, false);
            // A missing or empty mode finishes the run; removing the last source wakes the loop so
            // that it gets here.
            if (mode < 0 || rl->modes[mode].sources.empty()) {
                result = kCFRunLoopRunFinished;
                break;
            }
            epoll = rl->modes[mode].epoll.get();
        }
        int timeoutMs = -1;
        if (!forever) {
            // Rounds up, so a deadline 0.4 ms away waits 1 ms rather than 0. The wait is capped at
            // 2^30 ms to fit in int.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result = kCFRunLoopRunTimedOut;
                break;
            }
            timeoutMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        epoll_event events[16];
        // Takes at most 16 events per wait. Without EPOLLET, events left over are reported again
        // on the next wait.
        int count = epoll_wait(epoll, events, 16, timeoutMs);
        if (count < 0) {
            if (errno == EINTR) continue;
            result = kCFRunLoopRunFinished;
            break;
        }
        bool handled = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeTag) {
                // Empties the counter; EAGAIN only means another reader was first.
                uint64_t value;
                [[maybe_unused]] ssize_t got = ::read(rl->wake.get(), &value, sizeof value);
                assert(got == sizeof value || errno == EAGAIN || errno == EINTR);
                continue;
            }
            __CFRunLoopSource* source = nullptr;
            {
                // Looks the tag up again for each event, since an earlier perform may have removed
                // or invalidated this source. The retain keeps the source alive while perform runs
                // unlocked.
                std::lock_guard guard(lock());
                long mode = findMode(rl, modeName, false);
                if (mode < 0) continue;
                auto it = rl->modes[mode].sources.find(events[i].data.u64);
                if (it == rl->modes[mode].sources.end() || !it->second->valid) continue;
                source = it->second;
                CFRetain(source);
            }
            source->perform(source->owner, events[i].events);
            CFRelease(source);
            handled = true;
            if (returnAfterSourceHandled || rl->stopRequested.load()) break;
        }
        if (handled && returnAfterSourceHandled) {
            result = kCFRunLoopRunHandledSource;
            break;
        }
    }
    rl->running--;
    return result;
}

// 1e10 means no deadline, so only a stop or an empty mode ends this.
void CFRunLoopRun(void) {
    SInt32 result;
    do {
        result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
    } while (result != kCFRunLoopRunStopped && result != kCFRunLoopRunFinished);
}

// The owner is retained and released by the source's destructor. The descriptor is stored as
// given, and events may be 0.
CFRunLoopSourceRef _CFRunLoopSourceCreateWithDescriptor(CFTypeRef owner, int fd, uint32_t events,
                                                        void (*perform)(CFTypeRef, uint32_t),
                                                        CFIndex order) {
    if (fd < 0 || !perform) return nullptr;
    __CFRunLoopSource* source = _CFRuntimeNew<__CFRunLoopSource>(sourceType());
    if (!source) return nullptr;
    source->owner = owner ? CFRetain(owner) : nullptr;
    source->fd = fd;
    source->events = events;
    source->perform = perform;
    source->order = order;
    return source;
}

void _CFRunLoopSourceSetEvents(CFRunLoopSourceRef src, uint32_t events) {
    __CFRunLoopSource* source = asSource(src);
    if (!source) return;
    std::lock_guard guard(lock());
    // A source with no events was never in the epoll sets, so it has to be added rather than
    // modified.
    bool was = source->events != 0;
    source->events = events;
    for (auto& m : source->memberships)
        watch(m.loop, m.mode, m.tag, source, was ? EPOLL_CTL_MOD : EPOLL_CTL_ADD);
}
