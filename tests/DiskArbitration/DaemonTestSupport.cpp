// SPDX-License-Identifier: Apache-2.0
// The daemon's misuse tests' helpers: the daemon started by fork and exec (so that its
// descriptor limit can be set), the raw protocol on its socket, children as another user.
#include "DaemonTestSupport.h"

#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace diskarbtest {

using namespace diskarb;
namespace fs = std::filesystem;

TestDaemon::TestDaemon(const fs::path& dir, rlim_t descriptorLimit,
                       const std::vector<std::string>& extraArguments)
    : dir_(dir), socket_((dir / "daemon.sock").string()) {
    std::string state = (dir / "state").string();
    std::string log = (dir / "daemon.log").string();
    pid_ = fork();
    if (pid_ == 0) {
        // The log descriptor is close-on-exec, but the copies dup2 makes on 1 and 2 are not, so
        // only the standard streams reach the daemon.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        // With halt_on_error an undefined-behaviour report ends the daemon, so the test sees it
        // die instead of running on.
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 1);
        // A zero limit keeps the inherited one; otherwise soft and hard limits are both set, and a
        // failure exits 126 so the daemon never runs with a limit other than the test's.
        if (descriptorLimit) {
            rlimit limit = {descriptorLimit, descriptorLimit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        std::string media = state + "/media";
        std::vector<std::string> arguments = {
            DISKARBITRATIOND, "--socket", socket_,          "--state-dir", state,
            "--media-root",   media,      "--disk-service", "none"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        // argv points into the strings of arguments, which stay alive in this scope until execv
        // replaces the process.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(DISKARBITRATIOND, argv.data());
        // Reached only if execv failed.
        _exit(127);
    }
    // Ready means a non-empty status answer within eventually()'s default 10 s, each attempt
    // bounded by 1 s.
    ready_ = pid_ > 0 && eventually([this] { return !statusText(socket_, 1s).empty(); });
}

TestDaemon::~TestDaemon() {
    if (pid_ <= 0) return;
    // The daemon is given 500 polls 10 ms apart (about 5 s) to exit and be reaped; if kill(pid, 0)
    // still succeeds, it was not reaped, so the failure is recorded and the daemon is killed and
    // waited for.
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (kill(pid_, 0) == 0) {
        ADD_FAILURE() << "the daemon did not stop on SIGTERM";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

std::string TestDaemon::log() const {
    return testsupport::readFile((dir_ / "daemon.log").string());
}

std::chrono::milliseconds TestDaemon::cpuTime() const {
    // The command name in parentheses may contain spaces or ')', so parsing starts after the last
    // ')' and skips the ") " that follows it.
    std::string stat = testsupport::readFile("/proc/" + std::to_string(pid_) + "/stat");
    // Fields 14 and 15 (utime, stime) in clock ticks, after the command name in parentheses.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // The first token there is field 3 (state), hence the counter's start; fields 14 and 15 are
    // summed. For example, 250 ticks at 100 ticks per second give 2500 ms.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

size_t TestDaemon::descriptors() const {
    std::error_code error;
    auto entries = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error);
    // Counts the entries of /proc/<pid>/fd; 0 when the directory cannot be read, as once the
    // daemon has gone.
    return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

// The used numbers are sorted and walked while they match a running counter: {0, 1, 2, 4} gives 3.
// An unreadable directory gives 0.
rlim_t TestDaemon::lowestFreeDescriptor() const {
    std::vector<rlim_t> used;
    std::error_code error;
    for (auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error))
        used.push_back(std::stoul(entry.path().filename().string()));
    std::sort(used.begin(), used.end());
    rlim_t lowest = 0;
    for (rlim_t number : used)
        if (number == lowest) ++lowest;
    return lowest;
}

linuxsys::UniqueFd connectWithoutWaiting(const std::string& socket) {
    // Non-blocking, so a connect to a full queue fails at once with EAGAIN instead of waiting; the
    // caller reads errno right after a failure.
    linuxsys::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // At most sun_path's size minus one bytes are copied; the zero-initialised address supplies
    // the terminator.
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

std::optional<Bytes> ask(const std::string& socket, const Bytes& request,
                         std::chrono::milliseconds timeout) {
    // A queue of connections the daemon has not taken yet (another user's flood) makes a
    // connect that does not wait fail with EAGAIN; a client waits in that queue, as this does
    // within the time given.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    linuxsys::UniqueFd fd = connectWithoutWaiting(socket);
    // Only EAGAIN is retried, every 10 ms until the deadline; any other connect failure ends the
    // request at once.
    while (!fd && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        usleep(10 * 1000);
        fd = connectWithoutWaiting(socket);
    }
    // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE that would end the
    // test process.
    if (!fd || send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
    pollfd ready = {fd.get(), POLLIN, 0};
    // The wait for the answer is a fresh `timeout`, not what is left of the connect deadline, so
    // the whole call can take up to twice it.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return {};
    // SOCK_SEQPACKET keeps message boundaries, so one recv is one whole message; the buffer is
    // then cut to its length.
    Bytes answer(MACH_MSG_SIZE_MAX);
    ssize_t got = recv(fd.get(), answer.data(), answer.size(), MSG_DONTWAIT);
    if (got <= 0) return {};
    answer.resize(static_cast<size_t>(got));
    return answer;
}

int requestResult(const std::string& socket, const Bytes& request) {
    auto answer = ask(socket, request, 30s);
    // -1 also covers an answer that does not decode as a RequestResult.
    auto result = answer ? decodeAs<RequestResult>(*answer) : std::nullopt;
    return result ? result->status : -1;
}

std::string statusText(const std::string& socket, std::chrono::milliseconds timeout) {
    auto answer = ask(socket, encode(RequestStatus{}), timeout);
    auto text = answer ? decodeAs<StatusText>(*answer) : std::nullopt;
    return text ? text->text : "";
}

// Takes the text between "mountpoint=" and " fstype=": "disk loop3 mountpoint=/mnt fstype=ext2"
// gives "/mnt". An unmounted disk gives "" between the two, and an unknown disk or a missing "
// fstype=" gives "".
std::string mountpointOf(const std::string& socket, const std::string& disk) {
    std::string text = statusText(socket);
    std::string key = "disk " + disk + " mountpoint=";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = text.find(" fstype=", at);
    return end == std::string::npos ? "" : text.substr(at, end - at);
}

Watcher::Watcher(const std::string& socket) : fd_(connectWithoutWaiting(socket)) {
    Bytes ready = encode(UpdateClientFlags{});
    // UpdateClientFlags is what makes this connection a ready client; if it cannot be sent, the
    // descriptor is reset so connected() reports false.
    if (fd_ && send(fd_.get(), ready.data(), ready.size(), MSG_NOSIGNAL) < 0) fd_.reset(-1);
}

std::vector<std::string> Watcher::heard(std::chrono::milliseconds wait) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + wait;
    Bytes buffer(MACH_MSG_SIZE_MAX);
    for (;;) {
        // The time left is recomputed on every pass, so all the messages together wait no longer
        // than `wait`.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
        ssize_t got = recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        // A zero or failed read means the daemon closed the connection: "closed" is recorded and
        // listening stops.
        if (got <= 0) {
            lines.push_back("closed");
            break;
        }
        Received message(buffer.data(), static_cast<size_t>(got));
        if (auto m = decodeAs<DiskAppeared>(message))
            lines.push_back("appeared " + m->disk + " at '" + m->mountpoint + "'");
        else if (auto m = decodeAs<UnmountPostNotify>(message))
            lines.push_back("unmounted " + m->disk);
        else if (auto m = decodeAs<EjectPostNotify>(message))
            lines.push_back("ejected " + m->disk);
        else if (decodeAs<NotificationComplete>(message))
            lines.push_back("complete");
        else
            lines.push_back("?");
    }
    // Every line heard is also kept in all_, so lines read while waitFor() looked for another are
    // not lost.
    all_.insert(all_.end(), lines.begin(), lines.end());
    return lines;
}

bool Watcher::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while listens at least once, in 50 ms slices, even when timeout is zero.
    do {
        for (const std::string& l : heard(50ms))
            if (l == line) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int asUser(uid_t uid, const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        // The group is changed before the user because once root is dropped setgid would fail; the
        // group id taken is the uid itself.
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

HeldUserChild::HeldUserChild(uid_t uid, const std::function<int()>& body) {
    int results[2], hold[2];
    // results carries body's int to the parent; hold's write end stays with the parent, and the
    // child blocks on its read end until release() closes it. If a pipe cannot be made, pid_ stays
    // -1 and result() gives -1.
    if (pipe2(results, O_CLOEXEC) != 0) return;
    results_.reset(results[0]);
    // The parent's copies of the child's ends close when the constructor returns, so result()
    // reads end-of-file, hence -1, if the child dies before writing.
    linuxsys::UniqueFd resultsOut(results[1]);
    if (pipe2(hold, O_CLOEXEC) != 0) return;
    hold_.reset(hold[1]);
    linuxsys::UniqueFd holdIn(hold[0]);
    pid_ = fork();
    if (pid_ == 0) {
        // The child closes its own copy of hold's write end; otherwise its read would never see
        // end-of-file.
        hold_.reset(-1);
        // Raised before root is dropped, since raising the hard limit needs privilege.
        rlimit room = {4096, 4096}; // room for a flood of connections
        setrlimit(RLIMIT_NOFILE, &room);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
        int result = body();
        (void)!write(resultsOut.get(), &result, sizeof result);
        char end;
        (void)!read(holdIn.get(), &end, 1);
        _exit(0);
    }
}

int HeldUserChild::result() {
    int result = -1;
    if (!results_ || read(results_.get(), &result, sizeof result) != ssize_t(sizeof result))
        return -1;
    return result;
}

void HeldUserChild::release() {
    // Closing the write end lets the child's read return and the child exit before it is reaped;
    // resetting pid_ makes a later call, such as the destructor's, wait for nothing.
    hold_.reset(-1);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // One last check after the deadline, so a condition that turns true at the very end still
    // counts.
    return condition();
}

void unmountEverythingUnder(const fs::path& dir) {
    std::string prefix = fs::weakly_canonical(dir).string();
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> below;
    // Reads the device and mount point of each line of /proc/self/mounts and discards the rest of
    // the line.
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
        if (point == prefix || point.starts_with(prefix + "/")) below.push_back(point);
    // Mounts are undone in reverse order of the list, so one mounted later, on top of or inside
    // another, goes first; MNT_DETACH lets a busy mount go too.
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
}

std::string makeExt2Image(const std::string& path) {
    // 8 << 20 bytes is 8 MiB; an empty string means success.
    if (!testsupport::createImage(path, 8 << 20)) return "cannot make " + path;
    std::string command = "mkfs.ext2 -q -F -L QZTEST '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "mkfs.ext2 could not format an image";
    return "";
}

std::string makeExt4Image(const std::string& path, const std::string& uuid) {
    if (!testsupport::createImage(path, 16 << 20)) return "cannot make " + path;
    std::string command = "mkfs.ext4 -q -F -U " + uuid + " '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "mkfs.ext4 is missing or could not format";
    return "";
}

std::string freshUuid() {
    std::string uuid = testsupport::readFile("/proc/sys/kernel/random/uuid");
    // The kernel file holds a fresh random UUID and a newline; keeping 36 characters (32 hex
    // digits and 4 hyphens) drops the newline.
    uuid.resize(36);
    return uuid;
}

} // namespace diskarbtest
