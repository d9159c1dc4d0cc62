// SPDX-License-Identifier: Apache-2.0
// ChildProcess: starting a child through posix_spawn with its descriptors, signals, session
// and directory set up in the child; waiting on its pidfd with a bound; reading its output.
#include <Linux/ChildProcess.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace linuxsys {
namespace {

constexpr int kStandardDescriptors = 3;
// Without a pidfd (an old kernel, no descriptor left) a bounded wait looks this often.
constexpr int kPollWithoutPidfdMs = 10;

// A point in time timeoutMs from now; negative: never.
class Deadline {
  public:
    explicit Deadline(int timeoutMs)
        : bounded_(timeoutMs >= 0), at_(std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(std::max(timeoutMs, 0))) {}
    // What is left for poll: -1 without bound, 0 once passed, otherwise rounded up.
    int remainingMs() const {
        if (!bounded_) return -1;
        auto left = at_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

  private:
    bool bounded_;
    std::chrono::steady_clock::time_point at_;
};

// Waits until fd is readable or the deadline passes: true when readable (or hung up).
bool pollReadable(int fd, const Deadline& deadline) {
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int ready = ::poll(&p, 1, deadline.remainingMs());
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// posix_spawn's file actions and attributes, destroyed with the object.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Fills setup for invocation; 0 or an errno. Each parent descriptor is first copied above every
// child descriptor (held in copies, close-on-exec), so that placing one never overwrites
// another's source; the copies go with the final closefrom.
int prepare(const ChildCommand& invocation, SpawnSetup& setup, std::vector<UniqueFd>& copies) {
    std::vector<std::pair<int, int>> map = invocation.descriptors;
    int highest = kStandardDescriptors - 1;
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].first < 0 || map[i].second < 0) return EINVAL;
        for (size_t j = 0; j < i; ++j)
            if (map[j].first == map[i].first) return EINVAL;
        highest = std::max(highest, map[i].first);
    }
    UniqueFd devNull;
    for (int fd = 0; fd < kStandardDescriptors; ++fd) {
        if (std::any_of(map.begin(), map.end(), [fd](const auto& m) { return m.first == fd; }))
            continue;
        if (!devNull) {
            devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!devNull) return errno;
        }
        map.emplace_back(fd, devNull.get());
    }
    for (const auto& [childFd, parentFd] : map) {
        UniqueFd copy(::fcntl(parentFd, F_DUPFD_CLOEXEC, highest + 1));
        if (!copy) return errno;
        if (int error = posix_spawn_file_actions_adddup2(&setup.actions, copy.get(), childFd))
            return error;
        copies.push_back(std::move(copy));
    }
    for (int fd = kStandardDescriptors; fd < highest; ++fd)
        if (std::none_of(map.begin(), map.end(), [fd](const auto& m) { return m.first == fd; }))
            if (int error = posix_spawn_file_actions_addclose(&setup.actions, fd)) return error;
    if (int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, highest + 1))
        return error;
    if (!invocation.workingDirectory.empty())
        if (int error = posix_spawn_file_actions_addchdir_np(&setup.actions,
                                                             invocation.workingDirectory.c_str()))
            return error;

    // Every signal to its default: sigfillset leaves out the two glibc keeps for itself, which
    // posix_spawn would then leave ignored in the program; their bits are set here too.
    sigset_t none, all;
    sigemptyset(&none);
    std::memset(&all, 0xff, sizeof all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (invocation.newSession) flags |= POSIX_SPAWN_SETSID;
    return posix_spawnattr_setflags(&setup.attributes, flags);
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

} // namespace

bool exitedWithZero(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<ChildProcess> ChildProcess::start(const ChildCommand& invocation) {
    if (invocation.arguments.empty() || invocation.arguments[0].empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    SpawnSetup setup;
    std::vector<UniqueFd> copies;
    if (int error = prepare(invocation, setup, copies)) {
        errno = error;
        return std::nullopt;
    }
    std::vector<char*> argv = pointers(invocation.arguments);
    std::vector<char*> envp;
    if (invocation.environment) envp = pointers(*invocation.environment);
    char* const* env = invocation.environment ? envp.data() : environ;
    pid_t pid = -1;
    // glibc reports a failed descriptor action, chdir or exec as posix_spawn's result.
    int error =
        invocation.searchPath
            ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), env)
            : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), env);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    // The child is ours and unreaped, so its pid cannot name another process yet.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return ChildProcess(pid, std::move(pidfd));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (owned()) end(0);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (owned()) {
        int saved = errno;
        end(0);
        errno = saved;
    }
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
    if (!owned()) {
        errno = ECHILD;
        return std::nullopt;
    }
    Deadline deadline(timeoutMs);
    for (;;) {
        int status = 0;
        bool blocking = timeoutMs < 0 && !pidfd_;
        pid_t got = ::waitpid(pid_, &status, blocking ? 0 : WNOHANG);
        if (got == pid_) {
            release();
            return status;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            release(); // ECHILD: reaped elsewhere (or SIGCHLD ignored); nothing left to own
            errno = error;
            return std::nullopt;
        }
        int left = deadline.remainingMs();
        if (left == 0) {
            errno = ETIMEDOUT;
            return std::nullopt;
        }
        if (pidfd_) {
            pollReadable(pidfd_.get(), deadline);
        } else {
            int step = left < 0 ? kPollWithoutPidfdMs : std::min(left, kPollWithoutPidfdMs);
            timespec pause = {0, static_cast<long>(step) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
    }
}

std::optional<int> ChildProcess::end(int graceMs) {
    std::optional<int> status = wait(std::max(graceMs, 0));
    if (status || errno != ETIMEDOUT) return status;
    if (!pidfd_ || ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0)
        ::kill(pid_, SIGKILL);
    return wait(-1);
}

pid_t ChildProcess::release() {
    pidfd_.reset();
    return std::exchange(pid_, -1);
}

std::optional<OutputRun> runForOutput(const ChildCommand& invocation, char* buffer, size_t size,
                                      int timeoutMs) {
    Deadline deadline(timeoutMs);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    ChildCommand withPipe = invocation;
    std::erase_if(withPipe.descriptors, [](const auto& m) { return m.first == STDOUT_FILENO; });
    withPipe.descriptors.emplace_back(STDOUT_FILENO, writeEnd.get());
    std::optional<ChildProcess> child = ChildProcess::start(withPipe);
    writeEnd.reset();
    if (!child) return std::nullopt;

    OutputRun run;
    for (;;) {
        if (!pollReadable(readEnd.get(), deadline)) {
            if (deadline.remainingMs() != 0) break; // poll failed: read no more
            child->end(0);
            errno = ETIMEDOUT;
            return std::nullopt;
        }
        // Once the buffer is full one more byte tells whether there was more.
        char extra = 0;
        bool full = run.length == size;
        ssize_t got = full ? ::read(readEnd.get(), &extra, 1)
                           : ::read(readEnd.get(), buffer + run.length, size - run.length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (full) {
            explicit_bzero(&extra, sizeof extra);
            run.overflowed = true;
            break;
        }
        run.length += static_cast<size_t>(got);
    }
    readEnd.reset(); // what it still writes fails (EPIPE, SIGPIPE at its default)
    std::optional<int> status = child->wait(deadline.remainingMs());
    if (!status && errno == ETIMEDOUT) {
        child->end(0);
        errno = ETIMEDOUT;
        return std::nullopt;
    }
    if (!status) return std::nullopt;
    run.status = *status;
    return run;
}

} // namespace linuxsys
