// SPDX-License-Identifier: Apache-2.0
// Blocking work on threads beside an event loop, its end told to the loop through an eventfd.
#include <Linux/BackgroundWork.h>

#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace linuxsys {

BackgroundWork::BackgroundWork(EventLoop& loop)
    : loop_(loop), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_) watch_ = loop_.add(event_.get(), EPOLLIN, [this](uint32_t) { onFinished(); });
}

BackgroundWork::~BackgroundWork() {
    loop_.remove(watch_);
    for (auto& [id, job] : jobs_)
        if (job.thread.joinable()) job.thread.join();
}

void BackgroundWork::run(std::function<void()> work, std::function<void()> after) {
    uint64_t id = next_++;
    Job& job = jobs_[id];
    job.after = std::move(after);
    try {
        job.thread = std::thread([this, id, work = std::move(work)] {
            work();
            finished(id);
        });
    } catch (const std::system_error&) {
        work(); // no thread to be had: here, then
        finished(id);
    }
}

void BackgroundWork::finished(uint64_t id) {
    {
        std::lock_guard guard(mutex_);
        done_.push_back(id);
    }
    uint64_t one = 1;
    // A full counter still reads ready; nothing is lost when this write fails.
    (void)!::write(event_.get(), &one, sizeof one);
}

void BackgroundWork::onFinished() {
    uint64_t count;
    (void)!::read(event_.get(), &count, sizeof count);
    std::vector<uint64_t> done;
    {
        std::lock_guard guard(mutex_);
        done.swap(done_);
    }
    for (uint64_t id : done) {
        auto found = jobs_.find(id);
        if (found == jobs_.end()) continue;
        Job job = std::move(found->second);
        jobs_.erase(found);
        if (job.thread.joinable()) job.thread.join();
        if (job.after) job.after();
    }
}

} // namespace linuxsys
