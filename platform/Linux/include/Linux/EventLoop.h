// SPDX-License-Identifier: Apache-2.0
// The event loop of a daemon: one epoll set whose registered handlers run when their
// descriptor is ready, and timers on it. Single-threaded; a handler may add and remove
// watches (its own included) while the loop runs.
#pragma once
#include <Linux/UniqueFd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace linuxsys {

class EventLoop {
  public:
    using Handler = std::function<void(uint32_t events)>;
    // Names one registration; never reused, so an event already fetched for a watch removed
    // since is recognised and skipped.
    using Watch = uint64_t;
    static constexpr Watch kNoWatch = 0;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    // False when the epoll set could not be made (errno set then).
    bool valid() const { return epoll_.valid(); }

    // Calls handler with the epoll events seen whenever fd is ready for events. The
    // descriptor stays the caller's. kNoWatch (errno set) on failure.
    Watch add(int fd, uint32_t events, Handler handler);
    // Changes what a watch waits for; 0 waits for nothing until changed again. 0 or -errno.
    int setEvents(Watch watch, uint32_t events);
    // Ends a watch; safe for the handler running now.
    void remove(Watch watch);

    // Runs handlers until stop(); 0, or a negative errno when waiting failed.
    int run();
    void stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

  private:
    struct Entry {
        int fd;
        std::shared_ptr<Handler> handler;
    };
    UniqueFd epoll_;
    std::map<Watch, Entry> watches_;
    Watch next_ = 1;
    bool stopping_ = false;
};

// A one-shot timer on a loop (a timerfd): fired runs once the time given to start() is over.
class Timer {
  public:
    Timer(EventLoop& loop, std::function<void()> fired);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    bool valid() const { return watch_ != EventLoop::kNoWatch; }

    // (Re)starts the timer; 0 or -errno.
    int start(std::chrono::milliseconds after);
    // Stops it; a stopped timer does not fire. 0 or -errno.
    int cancel();

  private:
    EventLoop& loop_;
    UniqueFd fd_;
    EventLoop::Watch watch_ = EventLoop::kNoWatch;
    std::function<void()> fired_;
};

} // namespace linuxsys
