// SPDX-License-Identifier: Apache-2.0
// A bus connection on an event loop: sd_bus_process when its descriptor or timeout says so.
#include <Linux/BusOnLoop.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace linuxsys {

BusOnLoop::BusOnLoop(EventLoop& loop, std::function<void()> processed, std::function<void()> lost,
                     std::function<int(BusConnection&)> open)
    : loop_(loop), timer_(loop, [this] { process(); }), processed_(std::move(processed)),
      lost_(std::move(lost)), open_(std::move(open)) {}

BusOnLoop::~BusOnLoop() {
    loop_.remove(watch_);
}

sd_bus* BusOnLoop::bus() {
    if (bus_) return bus_.get();
    if (open_(bus_) < 0) {
        bus_.reset();
        return nullptr;
    }
    watch_ = loop_.add(sd_bus_get_fd(bus_.get()), 0, [this](uint32_t) { process(); });
    return bus_.get();
}

void BusOnLoop::process() {
    if (!bus_) return;
    int r;
    while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    if (r < 0) {
        // Lost: pending calls are answered as failed by sd-bus; a new connection next time.
        loop_.remove(watch_);
        watch_ = EventLoop::kNoWatch;
        timer_.cancel();
        lost_();
        bus_.reset();
        processed_();
        return;
    }
    loop_.setEvents(watch_, static_cast<uint32_t>(sd_bus_get_events(bus_.get())));
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
        uint64_t waitMs = until > nowUsec ? (until - nowUsec + 999) / 1000 : 0;
        timer_.start(std::chrono::milliseconds(std::max<uint64_t>(waitMs, 1)));
    } else {
        timer_.cancel();
    }
    processed_();
}

} // namespace linuxsys
