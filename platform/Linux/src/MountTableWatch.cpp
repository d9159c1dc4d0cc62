// SPDX-License-Identifier: Apache-2.0
// The process-wide mount table, kept while the kernel reports no change to it.
#include <Linux/MountInfo.h>
#include <Linux/UniqueFd.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace linuxsys {

namespace {

struct Watch {
    std::mutex mutex;
    UniqueFd mountinfo; // open only to be polled: a change shows as POLLPRI once
    // Set in a forked child, which shares the open file and so its change events: the child
    // opens its own. Told by fork itself rather than by asking for the process id at every
    // look, which would cost a system call each time.
    std::atomic<bool> forked{false};
    std::shared_ptr<const MountTable> table;
    uint64_t generation = 0;
};

// The one watch, for the fork handler (which must not wait on the initialisation below).
std::atomic<Watch*> theWatch{nullptr};

Watch& watch() {
    // Outlives every caller, also those in exit handlers.
    static Watch* instance = [] {
        auto* made = new Watch;
        theWatch = made;
        ::pthread_atfork(nullptr, nullptr, [] {
            if (Watch* inChild = theWatch.load()) inChild->forked = true;
        });
        return made;
    }();
    return *instance;
}

bool changedSinceLastPoll(int fd) {
    pollfd polled{fd, POLLPRI, 0};
    int ready;
    do
        ready = ::poll(&polled, 1, 0);
    while (ready < 0 && errno == EINTR);
    // A poll that fails says nothing: read the table again rather than trust an old one.
    return ready != 0;
}

} // namespace

std::shared_ptr<const MountTable> currentMountTable() {
    Watch& state = watch();
    std::lock_guard lock(state.mutex);
    if (state.forked.exchange(false) || !state.mountinfo) {
        state.table.reset();
        state.mountinfo.reset(::open(kSelfMountInfo, O_RDONLY | O_CLOEXEC));
    } else if (state.table && !changedSinceLastPoll(state.mountinfo.get())) {
        return state.table;
    }
    // Watched before it is read, so a change during the read shows at the next poll.
    auto entries = readMountInfo();
    if (!entries) {
        state.table.reset();
        return nullptr;
    }
    auto table = std::make_shared<MountTable>();
    table->entries = std::move(*entries);
    table->generation = ++state.generation;
    // Without a descriptor to poll nothing can be kept: each call reads the table.
    if (state.mountinfo) state.table = table;
    return table;
}

} // namespace linuxsys
