// SPDX-License-Identifier: Apache-2.0
// The epoll loop with registered handlers, and timerfd timers on it.
#include <Linux/EventLoop.h>

#include <cassert>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace linuxsys {

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::Watch EventLoop::add(int fd, uint32_t events, Handler handler) {
    assert(handler);
    if (!valid()) {
        errno = EBADF;
        return kNoWatch;
    }
    Watch watch = next_++;
    epoll_event event = {};
    event.events = events;
    event.data.u64 = watch;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return kNoWatch;
    watches_[watch] = Entry{fd, std::make_shared<Handler>(std::move(handler))};
    return watch;
}

int EventLoop::setEvents(Watch watch, uint32_t events) {
    auto it = watches_.find(watch);
    if (it == watches_.end()) return -ENOENT;
    epoll_event event = {};
    event.events = events;
    event.data.u64 = watch;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, it->second.fd, &event) == 0 ? 0 : -errno;
}

void EventLoop::remove(Watch watch) {
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

int EventLoop::run() {
    constexpr int kBatch = 32;
    epoll_event events[kBatch];
    while (!stopping_) {
        int count = ::epoll_wait(epoll_.get(), events, kBatch, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        for (int i = 0; i < count && !stopping_; ++i) {
            auto it = watches_.find(events[i].data.u64);
            if (it == watches_.end()) continue; // removed by an earlier handler
            // Held here, so that a handler that removes its own watch keeps running.
            std::shared_ptr<Handler> handler = it->second.handler;
            (*handler)(events[i].events);
        }
    }
    return 0;
}

Timer::Timer(EventLoop& loop, std::function<void()> fired)
    : loop_(loop), fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      fired_(std::move(fired)) {
    if (!fd_) return;
    watch_ = loop_.add(fd_.get(), EPOLLIN, [this](uint32_t) {
        uint64_t expirations;
        // Nothing to read: cancelled or restarted after it became ready.
        if (::read(fd_.get(), &expirations, sizeof expirations) != sizeof expirations) return;
        fired_();
    });
}

Timer::~Timer() {
    loop_.remove(watch_);
}

int Timer::start(std::chrono::milliseconds after) {
    assert(after.count() > 0);
    itimerspec when = {};
    when.it_value.tv_sec = after.count() / 1000;
    when.it_value.tv_nsec = (after.count() % 1000) * 1000000L;
    return ::timerfd_settime(fd_.get(), 0, &when, nullptr) == 0 ? 0 : -errno;
}

int Timer::cancel() {
    itimerspec off = {};
    return ::timerfd_settime(fd_.get(), 0, &off, nullptr) == 0 ? 0 : -errno;
}

} // namespace linuxsys
