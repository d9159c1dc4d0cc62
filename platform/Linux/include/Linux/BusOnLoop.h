// SPDX-License-Identifier: Apache-2.0
// A D-Bus connection driven by a daemon's event loop: its descriptor watched for what sd-bus
// wants, its next timeout on a timer, so asynchronous calls are sent and their replies
// delivered while the loop serves everything else.
#pragma once
#include <Linux/Bus.h>
#include <Linux/EventLoop.h>

#include <functional>

namespace linuxsys {

class BusOnLoop {
  public:
    // processed runs after each round of sd-bus's work (replies delivered); lost when the
    // connection broke, after which no pending call will be answered. open opens the
    // connection (openSystemBus by default).
    BusOnLoop(EventLoop& loop, std::function<void()> processed, std::function<void()> lost,
              std::function<int(BusConnection&)> open = openSystemBus);
    ~BusOnLoop();
    BusOnLoop(const BusOnLoop&) = delete;
    BusOnLoop& operator=(const BusOnLoop&) = delete;

    // The connection, opened again when it was lost; nullptr when the bus cannot be reached.
    sd_bus* bus();

    // Lets sd-bus send and deliver what it can, then waits for what it wants next.
    void process();

  private:
    EventLoop& loop_;
    BusConnection bus_;
    EventLoop::Watch watch_ = EventLoop::kNoWatch;
    Timer timer_;
    std::function<void()> processed_, lost_;
    std::function<int(BusConnection&)> open_;
};

} // namespace linuxsys
