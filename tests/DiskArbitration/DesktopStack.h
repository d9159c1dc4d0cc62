// SPDX-License-Identifier: Apache-2.0
// What the desktop disk tests share: the users of udisks-fixture, work done as them in child
// processes that are waited for with a bound (client calls, programs), sticks (labelled loop
// images udisksd takes for USB sticks), diskarbitrationd started with its default disk service,
// and a client that records every notification and answers the veto round as told.
#pragma once
#include <Linux/UniqueFd.h>
#include <TestSupport/TestSupport.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diskarbtest {

using namespace std::chrono_literals;

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// The account of that name; nothing when there is none.
std::optional<TestUser> lookUpUser(const std::string& name);
// Root, as the tests act when they act as themselves.
TestUser rootUser();

// What a child did: whether it ended in time (a child that overran is killed), its result (the
// body's return value, a program's exit status, -1 when killed by a signal) and, for a program,
// what it printed on its standard output and error.
struct Ran {
    bool finished = false;
    int result = -1;
    std::string output;
};

// Called while a child runs (a client of the test's that must answer in the meantime).
using Pump = std::function<void()>;

// Runs body in a forked child as user (its groups too; root stays as it is), from /, and
// waits at most timeout.
Ran runAs(const TestUser& user, const std::function<int()>& body, std::chrono::milliseconds timeout,
          const Pump& pump = {});

// Runs a program (found on a PATH of the system's directories) as user, from /, with only
// HOME, USER, LOGNAME and PATH set, and waits at most timeout.
Ran runProgramAs(const TestUser& user, const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout = 60s, const Pump& pump = {});

// Whether a program is on the system's PATH.
bool installed(const std::string& program);

enum class StickFormat { ext4, ntfs };

// A 32 MiB image in dir with a file system labelled `label` (QVSTICK...: the fixture's udev rule
// makes it a stick), owned by `owner`, attached to a loop device. remove() (or the object's end)
// unmounts what is mounted of it, removes the mount points the desktop made for it and detaches
// it if it still holds the image.
class Stick {
  public:
    Stick(const std::filesystem::path& dir, std::string label, StickFormat format, uid_t owner = 0);
    ~Stick() { remove(); }
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;

    const std::string& problem() const { return problem_; } // "" once attached
    const std::string& label() const { return label_; }
    const std::string& image() const { return image_; }
    std::string disk() const;   // loop3
    std::string device() const; // /dev/loop3
    // Whether the loop device still holds the image (false once detached or deleted).
    bool attached() const;
    // Where the kernel has the device mounted now; "" when nowhere.
    std::string mountPoint() const;
    void remove();

  private:
    std::string label_;
    std::string image_;
    std::string problem_;
    std::unique_ptr<testsupport::LoopDevice> loop_;
};

// A property as `udisksctl info -b DEVICE` shows it (IdLabel, HintSystem, MountPoints); "" when
// it shows none.
std::string udisksProperty(const std::string& device, const std::string& name);

// diskarbitrationd as root on <dir>/daemon.sock (state in <dir>/state, its own mounts under
// <dir>/media), with its default disk service (the desktop's where it runs) or, byItself, with
// none; stopped with SIGTERM when the object goes.
class DesktopDaemon {
  public:
    explicit DesktopDaemon(const std::filesystem::path& dir, bool byItself = false);
    ~DesktopDaemon();
    DesktopDaemon(const DesktopDaemon&) = delete;
    DesktopDaemon& operator=(const DesktopDaemon&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    std::string log() const; // its standard output and error

  private:
    std::filesystem::path dir_;
    std::string socket_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    bool ready_ = false;
};

// A ready client of the daemon that records what it hears, one line each:
//   "appeared loop3 at '/media/u/L'", "unmount-pre loop3", "eject-pre loop3",
//   "unmounted loop3 error=0", "ejected loop3 error=16", "failed loop3 error=16", "complete"
// and answers each pre-notification with the answer set for its kind (0: no objection).
class VetoWatcher {
  public:
    explicit VetoWatcher(const std::string& socket);
    bool connected() const { return fd_.valid(); }
    void answer(int unmountAnswer, int ejectAnswer) {
        unmountAnswer_ = unmountAnswer;
        ejectAnswer_ = ejectAnswer;
    }
    // Each notification is a line ("unmount-pre loop3", "unmounted loop3 error=0"); an unmount's
    // or eject's end has a second line naming the requester's pid ("unmounted-by loop3 1234",
    // 0 for a disk unmounted or gone without a request).
    // Reads, records and answers what arrives within wait.
    void pump(std::chrono::milliseconds wait);
    // Pumps until the line is heard (now or before); false after timeout.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout);
    bool heard(const std::string& line) const;
    // Whether the lines were heard in this order (others may come between them).
    bool heardInOrder(const std::vector<std::string>& lines) const;
    // The pids the lines "PREFIX DISK PID" name, in order ("unmounted-by", "ejected-by").
    std::vector<std::string> pidsOf(const std::string& prefix, const std::string& disk) const;
    // Every line so far, for messages.
    std::string transcript() const;
    const std::vector<std::string>& lines() const { return lines_; }
    // Forgets what was heard, so that what follows is checked on its own.
    void forget() { lines_.clear(); }

  private:
    linuxsys::UniqueFd fd_;
    std::vector<std::string> lines_;
    int unmountAnswer_ = 0;
    int ejectAnswer_ = 0;
};

} // namespace diskarbtest
