// SPDX-License-Identifier: Apache-2.0
// The application event loop: it sleeps until a quit request, from any thread, ends it; quit
// requests made while no loop runs end the next loop at once; nested runs end innermost first;
// the sources of the thread's run loop are served while it runs.
#include <Carbon/Carbon.h>
#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFRunLoop.h>
#include <Linux/UniqueFd.h>
#include <mach/mach.h>
#include <mach/message.h>
#include <mach/socket_port.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls cond every millisecond for up to two seconds.
template <class Cond> bool eventually(Cond cond) {
    const auto deadline = Clock::now() + 2s;
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A thread that runs the application event loop once and records when it returned.
class LoopThread {
  public:
    LoopThread()
        : thread_([this] {
              loop_ = CFRunLoopGetCurrent();
              RunApplicationEventLoop();
              returned_ = true;
          }) {}
    ~LoopThread() {
        if (!returned_) QuitApplicationEventLoop();
        thread_.join();
    }

    // Waits until the loop waits in its run loop.
    bool waitUntilRunning() const {
        return eventually([this] { return loop_.load() && CFRunLoopIsWaiting(loop_.load()); });
    }
    bool returned() const { return returned_; }
    bool waitUntilReturned() const {
        return eventually([this] { return returned_.load(); });
    }
    CFRunLoopRef loop() const { return loop_; }

    std::chrono::nanoseconds cpuTime() const {
        clockid_t clock;
        timespec used{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
            clock_gettime(clock, &used) != 0)
            return std::chrono::nanoseconds::max();
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }

  private:
    std::atomic<CFRunLoopRef> loop_{nullptr};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

TEST(CarbonEventLoop, SleepsUntilAQuitFromAnotherThreadEndsIt) {
    LoopThread running;
    ASSERT_TRUE(running.waitUntilRunning());
    const auto cpuBefore = running.cpuTime();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(running.returned());
    EXPECT_LT(running.cpuTime() - cpuBefore, 20ms) << "the loop used the processor while idle";

    // A stop of the run loop by someone else is not a quit.
    CFRunLoopStop(running.loop());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(running.returned());

    const auto quitAt = Clock::now();
    QuitApplicationEventLoop();
    ASSERT_TRUE(running.waitUntilReturned());
    EXPECT_LT(Clock::now() - quitAt, 500ms); // a busy machine's worst, not the usual
}

TEST(CarbonEventLoop, AQuitBeforeAnyRunEndsOnlyTheNextRunAtOnce) {
    QuitApplicationEventLoop();
    QuitApplicationEventLoop(); // requests made while none runs count as one
    LoopThread first;
    EXPECT_TRUE(first.waitUntilReturned()) << "the early quit did not end the first run";

    // The request was used up: a second run waits for a quit of its own.
    LoopThread second;
    ASSERT_TRUE(second.waitUntilRunning());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second.returned());
    QuitApplicationEventLoop();
    EXPECT_TRUE(second.waitUntilReturned());
}

TEST(CarbonEventLoop, OneQuitEndsTheLoopOfEveryThread) {
    LoopThread first, second;
    ASSERT_TRUE(first.waitUntilRunning());
    ASSERT_TRUE(second.waitUntilRunning());
    QuitApplicationEventLoop();
    EXPECT_TRUE(first.waitUntilReturned());
    EXPECT_TRUE(second.waitUntilReturned());
}

// A message on a port scheduled on the loop's run loop runs a nested loop from its callback.
struct NestedRun {
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    static void callback(CFMachPortRef, void*, CFIndex, void* info) {
        auto* nested = static_cast<NestedRun*>(info);
        nested->started = true;
        RunApplicationEventLoop();
        nested->returned = true;
    }
};

TEST(CarbonEventLoop, ServesItsRunLoopAndEndsNestedRunsInnermostFirst) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    mach_port_name_t receiver = mach::insertSocketPort(linuxsys::UniqueFd(ends[0]));
    mach_port_name_t sender = mach::insertSocketPort(linuxsys::UniqueFd(ends[1]));
    NestedRun nested;
    CFMachPortContext context = {0, &nested, nullptr, nullptr, nullptr};
    auto port = cf::CFRef<CFMachPortRef>::adopt(CFMachPortCreateWithPort(
        kCFAllocatorDefault, receiver, NestedRun::callback, &context, nullptr));
    ASSERT_TRUE(port);
    auto source = cf::CFRef<CFRunLoopSourceRef>::adopt(
        CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port.get(), 0));
    ASSERT_TRUE(source);

    {
        LoopThread outer;
        ASSERT_TRUE(outer.waitUntilRunning());
        CFRunLoopAddSource(outer.loop(), source.get(), kCFRunLoopDefaultMode);
        mach_msg_header_t message = {};
        message.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        message.msgh_remote_port = sender;
        ASSERT_EQ(
            mach_msg(&message, MACH_SEND_MSG, sizeof message, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL),
            MACH_MSG_SUCCESS);
        ASSERT_TRUE(eventually([&] { return nested.started.load(); }));

        QuitApplicationEventLoop();
        ASSERT_TRUE(eventually([&] { return nested.returned.load(); }));
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(outer.returned()) << "one quit ended both runs";

        QuitApplicationEventLoop();
        EXPECT_TRUE(outer.waitUntilReturned());
    }
    CFMachPortInvalidate(port.get());
    mach_port_deallocate(mach_task_self(), receiver);
    mach_port_deallocate(mach_task_self(), sender);
}

} // namespace
