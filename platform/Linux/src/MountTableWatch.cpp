// The process-wide mount table, kept while the kernel reports no change to it.
#include <Linux/MountInfo.h>
#include <Linux/UniqueFd.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace linuxsys {

namespace {

struct Watch {
    std::mutex mutex;
    UniqueFd mountinfo; // open only to be polled: a change shows as POLLPRI once
    pid_t owner = 0;    // a forked child shares the open file, and so its change events
    std::shared_ptr<const MountTable> table;
    uint64_t generation = 0;
};

Watch& watch() {
    static Watch* instance = new Watch; // outlives every caller, also those in exit handlers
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
    pid_t self = ::getpid();
    if (!state.mountinfo || state.owner != self) {
        state.table.reset();
        state.mountinfo.reset(::open(kSelfMountInfo, O_RDONLY | O_CLOEXEC));
        state.owner = self;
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
