// SPDX-License-Identifier: Apache-2.0
// What the daemon's misuse tests share: a daemon of their own (with a descriptor limit when a
// test needs one), requests and a watching client spoken straight on the socket, a child
// process running as an unprivileged user, and loop devices holding an ext2 file system.
#pragma once
#include "Messages.h"

#include <Linux/UniqueFd.h>
#include <TestSupport/TestSupport.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace diskarbtest {

using namespace std::chrono_literals;

inline constexpr uid_t kNobody = 65534;
// A second unprivileged user, with no account: the owner of another user's loop image.
inline constexpr uid_t kSecondUser = 65533;
// A user that owns no image at all.
inline constexpr uid_t kUserWithoutDisks = 65532;

// diskarbitrationd on <dir>/daemon.sock with its state in <dir>/state, its output in
// <dir>/daemon.log, stopped with SIGTERM when the object goes. Undefined behaviour found by
// the sanitizer build stops it, so that a test sees it.
class TestDaemon {
  public:
    explicit TestDaemon(const std::filesystem::path& dir, rlim_t descriptorLimit = 0,
                        const std::vector<std::string>& extraArguments = {});
    ~TestDaemon();
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    bool ready() const { return ready_; } // answering requests
    pid_t pid() const { return pid_; }
    const std::string& socket() const { return socket_; }
    std::string log() const;
    // Processor time used so far (user and system).
    std::chrono::milliseconds cpuTime() const;
    // Descriptors it holds now, and the lowest number it has free.
    size_t descriptors() const;
    rlim_t lowestFreeDescriptor() const;

  private:
    std::filesystem::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A connected socket, not waiting when the daemon's queue is full; invalid then.
linuxsys::UniqueFd connectWithoutWaiting(const std::string& socket);

// Sends one request on a connection of its own and returns the answer; nothing when none came
// within `timeout`.
std::optional<diskarb::Bytes> ask(const std::string& socket, const diskarb::Bytes& request,
                                  std::chrono::milliseconds timeout = 5s);
// The status of a mount, unmount or eject request; -1 for no answer.
int requestResult(const std::string& socket, const diskarb::Bytes& request);
// The status text; "" for no answer.
std::string statusText(const std::string& socket, std::chrono::milliseconds timeout = 5s);
// Where the daemon says the disk is mounted now ("" when not, or not known).
std::string mountpointOf(const std::string& socket, const std::string& disk);

// A ready client: hears every notification and tells what it heard, one line each
// ("appeared loop3 at '/mnt'", "unmounted loop3", "ejected loop3", "complete").
class Watcher {
  public:
    explicit Watcher(const std::string& socket);
    bool connected() const { return fd_.valid(); }
    // What arrived within `wait`.
    std::vector<std::string> heard(std::chrono::milliseconds wait);
    // Waits for a line; true when it came within `timeout` (the lines before it are kept).
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout);
    const std::vector<std::string>& all() const { return all_; }
    // Leaves the connection open until the process ends.
    void keepOpen() { (void)fd_.release(); }

  private:
    linuxsys::UniqueFd fd_;
    std::vector<std::string> all_;
};

// Runs `body` in a child process as `uid` (its group too, no supplementary groups); the exit
// status it returned, or -1 when the child could not become that user or died.
int asUser(uid_t uid, const std::function<int()>& body);

// A child process running as `uid` that holds on to what `body` opened: body's result is
// read with result(), and the child ends at release() (or when the object goes).
class HeldUserChild {
  public:
    HeldUserChild(uid_t uid, const std::function<int()>& body);
    ~HeldUserChild() { release(); }
    HeldUserChild(const HeldUserChild&) = delete;
    HeldUserChild& operator=(const HeldUserChild&) = delete;
    // What body returned; -1 when the child could not become the user or died first.
    int result();
    void release();

  private:
    pid_t pid_ = -1;
    linuxsys::UniqueFd results_, hold_;
};

// Polls `condition` until it holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// Unmounts (lazily) whatever is mounted at or below dir, so that a test that failed halfway
// leaves no mount behind for the directory's removal to walk into.
void unmountEverythingUnder(const std::filesystem::path& dir);

// An 8 MiB image with an ext2 file system; empty when made, else what went wrong.
std::string makeExt2Image(const std::string& path);
// A 16 MiB image with an ext4 file system whose UUID is `uuid`; empty when made, else what
// went wrong (mkfs.ext4 missing or failing).
std::string makeExt4Image(const std::string& path, const std::string& uuid);
// A new random UUID, as libblkid prints one.
std::string freshUuid();

} // namespace diskarbtest
