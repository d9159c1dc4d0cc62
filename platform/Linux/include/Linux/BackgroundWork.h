// SPDX-License-Identifier: Apache-2.0
// Work that may block (a mount helper, an unmount writing a disk's data back, an eject ioctl,
// a volume probe) run on a thread of its own beside an event loop, so that the loop goes on
// serving everyone else; what is to happen after it runs on the loop once the work returns.
// The work gets copies of what it needs and touches nothing of the loop's; the after part may.
// Threads started here inherit the starting thread's signal mask (a daemon blocks the signals
// its loop reads through a signalfd before starting any).
#pragma once
#include <Linux/EventLoop.h>
#include <Linux/UniqueFd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace linuxsys {

class BackgroundWork {
  public:
    explicit BackgroundWork(EventLoop& loop);
    // Waits for the work still running (its after part is not run).
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    bool valid() const { return watch_ != EventLoop::kNoWatch; }

    // Runs work on a thread of its own, then after on the loop. Where no thread can be
    // started, work runs here and now, and after on the loop's next turn all the same.
    void run(std::function<void()> work, std::function<void()> after);
    // Work started and not yet followed by its after part.
    size_t running() const { return jobs_.size(); }

  private:
    struct Job {
        std::thread thread;
        std::function<void()> after;
    };
    void finished(uint64_t id); // on the job's thread
    void onFinished();          // on the loop

    EventLoop& loop_;
    UniqueFd event_;
    EventLoop::Watch watch_ = EventLoop::kNoWatch;
    std::map<uint64_t, Job> jobs_; // the loop's alone
    uint64_t next_ = 1;
    std::mutex mutex_;
    std::vector<uint64_t> done_; // under mutex_
};

} // namespace linuxsys
