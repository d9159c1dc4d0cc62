// SPDX-License-Identifier: Apache-2.0
// The desktop disk tests' helpers: children as the fixture's users (forked, privileges dropped,
// waited for against a deadline and killed after it), sticks on loop devices, the daemon and a
// client speaking the protocol straight on its socket.
#include "DesktopStack.h"
#include "DaemonTestSupport.h"
#include "Messages.h"

#include <Linux/MountInfo.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace diskarbtest {

using namespace diskarb;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The exit status of a child that could not become its user.
constexpr int kCouldNotBecome = 125;

// Root (uid 0) is returned unchanged. Otherwise the supplementary groups and gid are set before
// setuid, because once the uid is dropped the process can no longer change its groups. The final
// getuid check confirms that the switch took hold.
bool become(const TestUser& user) {
    if (user.uid == 0) return true;
    return initgroups(user.name.c_str(), user.gid) == 0 && setgid(user.gid) == 0 &&
           setuid(user.uid) == 0 && getuid() == user.uid;
}

// Reads what the descriptor has now without waiting.
void drain(int fd, std::string& into) {
    char buffer[4096];
    // Stops at the first read that returns 0 or -1. On the non-blocking pipe that runProgramAs
    // passes, an empty pipe ends the loop instead of blocking.
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        into.append(buffer, static_cast<size_t>(got));
}

// Waits for the child until the deadline, collecting from `out` (when valid) and pumping; kills
// it after the deadline. The wait status, or nothing when it was killed for overrunning.
std::optional<int> reap(pid_t child, int out, std::string& output,
                        std::chrono::milliseconds timeout, const Pump& pump) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Output is drained after waitpid, so whatever the child wrote just before exiting is
        // still collected on the pass that returns its status.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (out >= 0) drain(out, output);
        if (done == child) return status;
        // A waitpid error other than EINTR reports nothing, exactly like an overrun. After an
        // EINTR the loop simply tries again.
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL is followed by a blocking waitpid so the killed child is reaped and not left
            // as a zombie.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return std::nullopt;
        }
        // When a pump is given it replaces the 20 ms poll, so any pause between passes is up to
        // the pump.
        if (pump) {
            pump();
        } else {
            pollfd ready = {out, POLLIN, 0};
            // With no valid descriptor the poll gets zero entries and acts as a 20 ms sleep.
            poll(&ready, out >= 0 ? 1 : 0, 20);
        }
    }
}

} // namespace

std::optional<TestUser> lookUpUser(const std::string& name) {
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    // Both a lookup error (including a buffer too small for the entry) and a name with no entry
    // give nullopt.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return TestUser{found->pw_name, found->pw_uid, found->pw_gid, found->pw_dir};
}

TestUser rootUser() {
    return {"root", 0, 0, "/root"};
}

Ran runAs(const TestUser& user, const std::function<int()>& body, std::chrono::milliseconds timeout,
          const Pump& pump) {
    int results[2];
    // The pipe carries the body's int result from the child back to the parent.
    if (pipe2(results, O_CLOEXEC) != 0) return {};
    linuxsys::UniqueFd in(results[0]), out(results[1]);
    pid_t child = fork();
    if (child == 0) {
        in.reset(-1);
        // Exit code kCouldNotBecome marks a child that never ran the body as the user.
        if (chdir("/") != 0 || !become(user)) _exit(kCouldNotBecome);
        int result = body();
        // The child exits 0 only after writing the whole int, and the parent reads the pipe only
        // after such an exit. A lone int fits in the pipe buffer, so this write does not wait for
        // the parent.
        _exit(write(out.get(), &result, sizeof result) == ssize_t(sizeof result) ? 0
                                                                                 : kCouldNotBecome);
    }
    // The parent drops its write end, so the pipe holds only what the child wrote.
    out.reset(-1);
    if (child < 0) return {};
    std::string ignored;
    // Passing -1 means reap collects no output and only waits for the exit.
    std::optional<int> status = reap(child, -1, ignored, timeout, pump);
    Ran ran;
    int result = 0;
    // finished is false only when reap gave no status: the child was killed at the deadline or
    // waitpid failed. result is set only on a clean exit that delivered a full int.
    ran.finished = status.has_value();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
        read(in.get(), &result, sizeof result) == ssize_t(sizeof result))
        ran.result = result;
    return ran;
}

Ran runProgramAs(const TestUser& user, const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout, const Pump& pump) {
    int output[2];
    // pipe2's flags apply to both ends, so the parent's read end is non-blocking for drain. The
    // child clears the flag on its write end below.
    if (pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    linuxsys::UniqueFd in(output[0]), out(output[1]);
    // The program gets only these four variables, not the test process's environment.
    std::vector<std::string> environment = {"HOME=" + user.home, "USER=" + user.name,
                                            "LOGNAME=" + user.name,
                                            std::string("PATH=") + kSystemPath};
    // These pointers borrow from argv and environment, which stay alive until execvpe runs in the
    // child.
    std::vector<char*> args, env;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& variable : environment)
        env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Standard input comes from /dev/null, and stdout and stderr share the pipe, so ran.output
        // holds both streams interleaved.
        int devNull = open("/dev/null", O_RDONLY);
        // The pipe's write end blocks again for the program.
        if (devNull < 0 || dup2(devNull, 0) < 0 || fcntl(out.get(), F_SETFL, 0) != 0 ||
            dup2(out.get(), 1) < 0 || dup2(out.get(), 2) < 0 || chdir("/") != 0 || !become(user))
            _exit(kCouldNotBecome);
        execvpe(args[0], args.data(), env.data());
        // Exit 127 marks a program that could not be executed.
        _exit(127);
    }
    out.reset(-1);
    if (child < 0) return {};
    Ran ran;
    std::optional<int> status = reap(child, in.get(), ran.output, timeout, pump);
    ran.finished = status.has_value();
    // result is the program's exit code. It stays unset when the program died from a signal.
    if (status && WIFEXITED(*status)) ran.result = WEXITSTATUS(*status);
    return ran;
}

bool installed(const std::string& program) {
    // Only kSystemPath's directories are searched, with X_OK checked for the test process itself.
    std::istringstream path(kSystemPath);
    for (std::string dir; std::getline(path, dir, ':');)
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

Stick::Stick(const fs::path& dir, std::string label, StickFormat format, uid_t owner)
    : label_(std::move(label)), image_((dir / (label_ + ".img")).string()) {
    // 32 << 20 is 33554432 bytes, a 32 MiB image. On each failure problem_ is set and the
    // constructor returns with no loop device, so disk() and device() then give "".
    if (!testsupport::createImage(image_, 32 << 20)) {
        problem_ = "cannot make " + image_ + ": " + std::strerror(errno);
        return;
    }
    std::vector<std::string> format_command =
        format == StickFormat::ext4
            ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-L", label_, image_}
            : std::vector<std::string>{"mkntfs", "-Q", "-q", "-F", "-L", label_, image_};
    Ran made = runProgramAs(rootUser(), format_command);
    if (!made.finished || made.result != 0) {
        problem_ = format_command[0] + " failed: " + made.output;
        return;
    }
    // A gid of -1 leaves the image's group unchanged and gives only the owner.
    if (chown(image_.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
        problem_ = "cannot give " + image_ + " to its owner: " + std::strerror(errno);
        return;
    }
    loop_ = std::make_unique<testsupport::LoopDevice>(image_);
    if (!loop_->attached()) problem_ = loop_->failure();
}

std::string Stick::disk() const {
    return loop_ ? loop_->name() : "";
}

std::string Stick::device() const {
    return loop_ ? loop_->path() : "";
}

bool Stick::attached() const {
    return loop_ && loop_->holdsImage();
}

std::string Stick::mountPoint() const {
    // Mount info is read again on every call. The result is the first mount whose source is the
    // loop device's path, or "" when there is no loop device, mount info cannot be read, or
    // nothing is mounted.
    auto entries = linuxsys::readMountInfo();
    if (!loop_ || !entries) return "";
    for (const auto& entry : *entries)
        if (entry.source == loop_->path()) return entry.mountPoint;
    return "";
}

void Stick::remove() {
    if (!loop_) return;
    // Whatever still has it mounted (a case that failed halfway): the desktop's mount point, in
    // /media/<user>, goes too, and the user's directory when it is left empty.
    for (std::string point; loop_->holdsImage() && !(point = mountPoint()).empty();) {
        if (umount2(point.c_str(), MNT_DETACH) != 0) break;
        if (point.starts_with("/media/qvdisk-")) {
            rmdir(point.c_str());
            // rmdir fails on a non-empty directory, so the user's directory goes only when it is
            // left empty.
            rmdir(fs::path(point).parent_path().c_str());
        }
    }
    loop_.reset();
    // After the loop device is released, udevadm settle waits up to 10 s for udev to finish
    // handling the change.
    runProgramAs(rootUser(), {"udevadm", "settle", "--timeout=10"}, 20s);
}

std::string udisksProperty(const std::string& device, const std::string& name) {
    Ran info = runProgramAs(rootUser(), {"udisksctl", "info", "-b", device}, 20s);
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key, value;
        // Matches lines like "    IdLabel:   STICK". With name "IdLabel" the first word is
        // "IdLabel:" and the rest, after the spaces, gives "STICK". The result is "" when no line
        // matches or the command printed nothing.
        if (words >> key && key == name + ":") {
            std::getline(words >> std::ws, value);
            return value;
        }
    }
    return "";
}

DesktopDaemon::DesktopDaemon(const fs::path& dir, bool byItself)
    : dir_(dir), socket_((dir / "daemon.sock").string()) {
    std::vector<std::string> arguments = {"diskarbitrationd",
                                          "--socket",
                                          socket_,
                                          "--state-dir",
                                          (dir / "state").string(),
                                          "--media-root",
                                          (dir / "media").string()};
    if (byItself) arguments.insert(arguments.end(), {"--disk-service", "none"});
    process_ = std::make_unique<testsupport::ChildProcess>(
        DISKARBITRATIOND, arguments,
        testsupport::ChildOptions{.environment = {},
                                  .standardError = (dir / "daemon.err").string(),
                                  .standardOutput = (dir / "daemon.out").string()});
    // The daemon counts as ready once it started and a status query on its socket, each try
    // waiting 1 s, returns non-empty text within 20 s.
    ready_ =
        process_->started() && eventually([this] { return !statusText(socket_, 1s).empty(); }, 20s);
}

DesktopDaemon::~DesktopDaemon() {
    // The daemon is stopped only if it actually started. If it does not exit within 10 s of
    // SIGTERM, that is recorded as a test failure and no exception is thrown.
    if (!process_->started() || process_->pid() < 0) return;
    process_->signal(SIGTERM);
    if (!process_->wait(10s)) ADD_FAILURE() << "the daemon did not stop on SIGTERM";
}

std::string DesktopDaemon::log() const {
    // The log is stdout followed by stderr, not interleaved by time.
    return testsupport::readFile((dir_ / "daemon.out").string()) +
           testsupport::readFile((dir_ / "daemon.err").string());
}

VetoWatcher::VetoWatcher(const std::string& socket) : fd_(connectWithoutWaiting(socket)) {
    Bytes ready = encode(UpdateClientFlags{});
    // The first message sent is a default UpdateClientFlags. If that send fails the connection is
    // dropped, and every later pump does nothing. MSG_NOSIGNAL keeps a closed socket from raising
    // SIGPIPE.
    if (fd_ && send(fd_.get(), ready.data(), ready.size(), MSG_NOSIGNAL) < 0) fd_.reset(-1);
}

void VetoWatcher::pump(std::chrono::milliseconds wait) {
    if (!fd_) return;
    auto deadline = std::chrono::steady_clock::now() + wait;
    Bytes buffer(MACH_MSG_SIZE_MAX);
    auto reply = [this](const Bytes& answer) {
        send(fd_.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    };
    for (;;) {
        // The remaining time is rounded up and floored at 0, so the last sliver of the window
        // still waits up to 1 ms. The pump returns as soon as poll reports nothing ready or fails.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        pollfd ready = {fd_.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) return;
        ssize_t got = recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        // End of stream or a receive error is recorded as "closed" and drops the descriptor, which
        // also stops waitFor.
        if (got <= 0) {
            lines_.push_back("closed");
            fd_.reset(-1);
            return;
        }
        Received message(buffer.data(), static_cast<size_t>(got));
        if (auto m = decodeAs<DiskAppeared>(message)) {
            lines_.push_back("appeared " + m->disk + " at '" + m->mountpoint + "'");
        } else if (auto m = decodeAs<UnmountPreNotify>(message)) {
            lines_.push_back("unmount-pre " + m->disk);
            // Pre-notifications are answered at once with the watcher's configured answer,
            // approving or vetoing the step.
            reply(encode(UnmountPreNotifyAck{m->disk, unmountAnswer_}));
        } else if (auto m = decodeAs<EjectPreNotify>(message)) {
            lines_.push_back("eject-pre " + m->disk);
            reply(encode(EjectPreNotifyAck{m->disk, ejectAnswer_}));
        } else if (auto m = decodeAs<UnmountPostNotify>(message)) {
            // Each post-notification is logged as two lines, so error codes and the "-by" pid
            // lines read by pidsOf can be checked separately.
            lines_.push_back("unmounted " + m->disk + " error=" + std::to_string(m->errorCode));
            lines_.push_back("unmounted-by " + m->disk + " " + std::to_string(m->pid));
        } else if (auto m = decodeAs<EjectPostNotify>(message)) {
            lines_.push_back("ejected " + m->disk + " error=" + std::to_string(m->errorCode));
            lines_.push_back("ejected-by " + m->disk + " " + std::to_string(m->pid));
        } else if (auto m = decodeAs<CallFailed>(message)) {
            lines_.push_back("failed " + m->disk + " error=" + std::to_string(m->error));
        } else if (decodeAs<NotificationComplete>(message)) {
            lines_.push_back("complete");
        } else {
            // "?" records a message that matched none of the known kinds.
            lines_.push_back("?");
        }
    }
}

bool VetoWatcher::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop pumps in 50 ms slices until the line is heard, the connection closes, or the
    // deadline passes.
    while (!heard(line) && fd_ && std::chrono::steady_clock::now() < deadline)
        pump(50ms);
    return heard(line);
}

bool VetoWatcher::heard(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

// Matches a subsequence: each line must come after the previous match. With lines_ [a, b, a], {a,
// a} is true and {b, b} is false. An empty list is true.
bool VetoWatcher::heardInOrder(const std::vector<std::string>& lines) const {
    auto at = lines_.begin();
    for (const std::string& line : lines) {
        at = std::find(at, lines_.end(), line);
        if (at == lines_.end()) return false;
        ++at;
    }
    return true;
}

std::string VetoWatcher::transcript() const {
    std::string text;
    for (const std::string& line : lines_)
        text += "  " + line + "\n";
    return text;
}

std::vector<std::string> VetoWatcher::pidsOf(const std::string& prefix,
                                             const std::string& disk) const {
    std::vector<std::string> pids;
    // The trailing space keeps disk "loop3" from matching "loop30". For example, prefix
    // "unmounted-by" and the line "unmounted-by loop3 412" yield "412".
    std::string start = prefix + " " + disk + " ";
    for (const std::string& line : lines_)
        if (line.starts_with(start)) pids.push_back(line.substr(start.size()));
    return pids;
}

} // namespace diskarbtest
