// SPDX-License-Identifier: Apache-2.0
// The disk arbitration daemon on the desktop's own disk stack (udisks-fixture: the system bus,
// udevd, polkitd and udisksd, sticks made of labelled loop images, and its users): a user's
// mount is made by the desktop's disk service as that user's, in /media/<user>/<label>; who may
// mount, unmount and eject is polkit's answer for the requesting process, a refusal coming at
// once with nothing done and no client asked; every client is asked before an unmount or eject,
// and a loop device leaves through the service. Each test starts a daemon of its own and asks it
// through the client library from children running as the fixture's users.
#include "DaemonTestSupport.h"
#include "DesktopStack.h"
#include "Messages.h"

#include <DiskArbitration/DiskArbitration.h>
#include <Linux/UnixSocket.h>
#include <System/errno.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace diskarbtest {
namespace {

namespace fs = std::filesystem;
using diskarb::Bytes;

constexpr int kEPERM = macos::MAC_EPERM; // the daemon's answer to a refused request
// request()'s value for a request that got no answer within its bound.
constexpr int kNoEnd = -1000;

enum class Call { mount, unmount, eject };

const char* nameOf(Call call) {
    switch (call) {
    case Call::mount:
        return "mount";
    case Call::unmount:
        return "unmount";
    case Call::eject:
        return "eject";
    }
    return "?";
}

class DesktopDisksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("starts the daemon, attaches loop devices and acts as the test users");
        SKIP_UNLESS_LOOP_DEVICES();
        if (!fs::is_directory(UDISKS_FIXTURE_STATE))
            GTEST_SKIP() << "the desktop's disk stack is not set up (ctest runs udisks.setup "
                            "before this suite)";
        if (std::string missing = testsupport::readFile(UDISKS_FIXTURE_STATE "/missing");
            !missing.empty())
            GTEST_SKIP() << missing;
        for (auto [user, name] :
             {std::pair{&active_, "qvdisk-active"}, std::pair{&other_, "qvdisk-other"},
              std::pair{&denied_, "qvdisk-denied"}}) {
            auto found = lookUpUser(name);
            ASSERT_TRUE(found) << "udisks-fixture made no user " << name;
            *user = *found;
        }
        // The users reach the daemon's socket; the images stay root's.
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directory(images_);
        daemon_ = std::make_unique<DesktopDaemon>(dir_.path());
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        ASSERT_NE(daemon_->log().find("mounts through the desktop's disk service"),
                  std::string::npos)
            << daemon_->log();
        watcher_ = std::make_unique<VetoWatcher>(daemon_->socket());
        ASSERT_TRUE(watcher_->waitFor("complete", 10s)) << watcher_->transcript();
    }

    void TearDown() override {
        watcher_.reset();
        daemon_.reset();
        sticks_.clear(); // unmounted, their mount points removed, detached
    }

    // A stick that udisksd takes for one (labelled, no system device) and the daemon knows
    // with its file system; nullptr (the test failed) when either does not.
    Stick* attach(const std::string& label, StickFormat format = StickFormat::ext4,
                  uid_t owner = 0) {
        auto& stick = sticks_.emplace_back(std::make_unique<Stick>(images_, label, format, owner));
        if (!stick->problem().empty()) {
            ADD_FAILURE() << stick->problem();
            return nullptr;
        }
        std::string device = stick->device();
        if (!eventually(
                [&] {
                    return udisksProperty(device, "IdLabel") == label &&
                           udisksProperty(device, "HintSystem") == "false";
                },
                20s)) {
            ADD_FAILURE() << "udisksd does not take " << device << " for a stick labelled "
                          << label;
            return nullptr;
        }
        std::string fsType = format == StickFormat::ext4 ? "ext4" : "ntfs";
        std::string known = "disk " + stick->disk() + " mountpoint= fstype=" + fsType + " ";
        if (!eventually(
                [&] { return statusText(daemon_->socket()).find(known) != std::string::npos; },
                20s)) {
            ADD_FAILURE() << "the daemon does not know " << device << ":\n"
                          << statusText(daemon_->socket()) << daemon_->log();
            return nullptr;
        }
        return stick.get();
    }

    // Asks the daemon on socket through the client library from a child running as user, the
    // watcher answering meanwhile: the request's status, or kNoEnd when none came within bound.
    int requestTo(const std::string& socket, const TestUser& user, Call call,
                  const std::string& disk, std::chrono::milliseconds bound = 60s) {
        Ran ran = runAs(
            user,
            [&] {
                setenv("QUINTAVER_DISKARB_SOCKET", socket.c_str(), 1);
                switch (call) {
                case Call::mount:
                    return DiskArbRequestMount_auto(disk.c_str());
                case Call::unmount:
                    return DiskArbUnmountRequest_auto(disk.c_str(), 0);
                case Call::eject:
                    return DiskArbEjectRequest_auto(disk.c_str(), 0);
                }
                return -1;
            },
            bound, [this] { watcher_->pump(20ms); });
        if (!ran.finished)
            ADD_FAILURE() << user.name << "'s " << nameOf(call) << " of " << disk
                          << " got no answer within " << bound.count() << " ms";
        return ran.finished ? ran.result : kNoEnd;
    }
    int request(const TestUser& user, Call call, const std::string& disk,
                std::chrono::milliseconds bound = 60s) {
        return requestTo(daemon_->socket(), user, call, disk, bound);
    }

    // Where the daemon says the disk is mounted ("" when it says not, or does not know it).
    std::string daemonMountPoint(const std::string& disk) {
        std::string text = statusText(daemon_->socket());
        std::string key = "disk " + disk + " mountpoint=";
        size_t at = text.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return text.substr(at, text.find(" fstype=", at) - at);
    }

    Ran udisksctl(const TestUser& user, const std::string& verb, const Stick& stick) {
        return runProgramAs(user,
                            {"udisksctl", verb, "--no-user-interaction", "-b", stick.device()});
    }

    static std::string mediaPlace(const TestUser& user, const Stick& stick) {
        return "/media/" + user.name + "/" + stick.label();
    }

    testsupport::TempDir dir_{"diskarb-desktop"};
    fs::path images_ = dir_.path() / "images";
    TestUser active_, other_, denied_;
    std::unique_ptr<DesktopDaemon> daemon_;
    std::unique_ptr<VetoWatcher> watcher_;
    std::vector<std::unique_ptr<Stick>> sticks_;
};

// qvdisk-active's mount, asked of the daemon, is made by udisksd for qvdisk-active: where the
// desktop puts it, shown in the desktop session's mount list, and recorded as the user's, so
// that the user may unmount it with the desktop's tools (which would otherwise need
// filesystem-unmount-others).
TEST_F(DesktopDisksTest, AUsersMountIsTheDesktopsMountForThatUser) {
    Stick* stick = attach("QVSTICKMOUNT");
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk(), place = mediaPlace(active_, *stick);

    ASSERT_EQ(request(active_, Call::mount, disk), 0) << daemon_->log();
    EXPECT_EQ(stick->mountPoint(), place);
    EXPECT_TRUE(watcher_->waitFor("appeared " + disk + " at '" + place + "'", 10s))
        << watcher_->transcript();
    EXPECT_EQ(daemonMountPoint(disk), place);
    EXPECT_EQ(udisksProperty(stick->device(), "MountPoints"), place);

    // The desktop session's view, on a session bus of the user's own.
    Ran gio = runProgramAs(active_, {"dbus-run-session", "--", "gio", "mount", "-l"});
    if (gio.finished && gio.result == 0) {
        EXPECT_NE(gio.output.find(stick->label() + " -> file://" + place), std::string::npos)
            << gio.output;
    } else {
        std::cout << "note: gio mount -l does not run here: " << gio.output << "\n";
    }

    Ran unmount = udisksctl(active_, "unmount", *stick);
    EXPECT_EQ(unmount.result, 0) << "udisksd does not have the mount as qvdisk-active's: "
                                 << unmount.output;
    EXPECT_EQ(stick->mountPoint(), "");
    EXPECT_TRUE(watcher_->waitFor("unmounted " + disk + " error=0", 10s)) << watcher_->transcript();
}

// An NTFS stick mounted for qvdisk-active is the user's to write to (owner options for a file
// system without Unix owners), whether the desktop's disk service mounts it or, without it, the
// daemon itself.
TEST_F(DesktopDisksTest, AnNtfsStickIsWritableByTheUserItIsMountedFor) {
    if (!installed("mkntfs")) GTEST_SKIP() << "mkntfs is not installed (ntfs-3g)";
    Stick* stick = attach("QVSTICKNTFS", StickFormat::ntfs);
    ASSERT_TRUE(stick);
    fs::path byItself = dir_.path() / "by-itself";
    fs::create_directory(byItself);
    fs::permissions(byItself, fs::perms(0755));
    DesktopDaemon ownMounts(byItself, true);
    ASSERT_TRUE(ownMounts.ready()) << ownMounts.log();

    struct Way {
        const char* name;
        const DesktopDaemon* daemon;
        std::string place;
    } ways[] = {
        {"through the desktop's disk service", daemon_.get(), mediaPlace(active_, *stick)},
        {"by the daemon itself", &ownMounts,
         (byItself / "media" / active_.name / stick->label()).string()},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ(requestTo(way.daemon->socket(), active_, Call::mount, stick->disk()), 0)
            << way.daemon->log();
        ASSERT_EQ(stick->mountPoint(), way.place);
        const std::string file = way.place + "/written by the user";
        Ran wrote = runAs(
            active_,
            [&] {
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) return errno;
                bool written = write(fd, "stick", 5) == 5;
                return close(fd) == 0 && written ? 0 : EIO;
            },
            30s);
        ASSERT_TRUE(wrote.finished);
        EXPECT_EQ(wrote.result, 0)
            << "qvdisk-active cannot write to its NTFS stick: " << std::strerror(wrote.result);
        EXPECT_EQ(testsupport::readFile(file), "stick");
        struct stat written;
        ASSERT_EQ(stat(file.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, active_.uid);
        unlink(file.c_str());
        EXPECT_EQ(requestTo(way.daemon->socket(), active_, Call::unmount, stick->disk()), 0)
            << way.daemon->log();
        ASSERT_EQ(stick->mountPoint(), "");
    }
}

// What polkit refuses is refused by the daemon at once, as by udisksd: qvdisk-denied by an
// administrator's rule, qvdisk-other by the defaults (an administrator's password, and no
// authentication agent to ask for it: a refusal, never a wait).
TEST_F(DesktopDisksTest, AMountPolkitRefusesIsRefusedAtOnceAsByTheDesktop) {
    Stick* stick = attach("QVSTICKREFUSED");
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk();
    struct Refused {
        const TestUser* user;
        uid_t imageOwner;
    } refused[] = {{&denied_, 0}, {&other_, 0}};
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.user->name + " on an image of uid " + std::to_string(c.imageOwner));
        ASSERT_EQ(chown(stick->image().c_str(), c.imageOwner, static_cast<gid_t>(-1)), 0);
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(request(*c.user, Call::mount, disk, 30s), kEPERM) << daemon_->log();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
        EXPECT_EQ(stick->mountPoint(), "");

        Ran direct = udisksctl(*c.user, "mount", *stick);
        EXPECT_NE(direct.result, 0) << direct.output;
        EXPECT_NE(direct.output.find("NotAuthorized"), std::string::npos) << direct.output;
        EXPECT_EQ(stick->mountPoint(), "");
    }
    watcher_->pump(200ms);
    for (const std::string& line : watcher_->lines())
        EXPECT_FALSE(line.starts_with("appeared " + disk + " at '/")) << line;
}

// Another user's mount is not qvdisk-other's to unmount or eject, nor a loop device root set up
// qvdisk-active's to delete: refused with nothing done and no client asked. The owner unmounts
// its own mount; its eject asks every client first, about the unmount and then the eject; a
// client's refusal in either round is the eject's answer, with nothing done; agreed, the stick
// is unmounted and its loop device deleted by the desktop's disk service.
TEST_F(DesktopDisksTest, OnlyTheOwnerEjectsAStickAndEveryClientIsAskedFirst) {
    Stick* stick = attach("QVSTICKEJECT");
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk(), place = mediaPlace(active_, *stick);
    ASSERT_EQ(request(active_, Call::mount, disk), 0) << daemon_->log();
    ASSERT_EQ(stick->mountPoint(), place);

    struct Refused {
        const TestUser* user;
        Call call;
        const char* why;
    } refused[] = {
        {&other_, Call::unmount, "another user's mount (filesystem-unmount-others)"},
        {&other_, Call::eject, "another user's mount (filesystem-unmount-others)"},
        {&active_, Call::eject, "a loop device root set up (loop-delete-others)"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.user->name + " " + nameOf(c.call) + ": " + c.why);
        EXPECT_EQ(request(*c.user, c.call, disk), kEPERM) << daemon_->log();
        EXPECT_EQ(stick->mountPoint(), place);
        EXPECT_TRUE(stick->attached());
    }
    watcher_->pump(300ms);
    EXPECT_FALSE(watcher_->heard("unmount-pre " + disk)) << watcher_->transcript();
    EXPECT_FALSE(watcher_->heard("eject-pre " + disk)) << watcher_->transcript();

    // Its own mount qvdisk-active unmounts without asking polkit; the clients are asked.
    EXPECT_EQ(request(active_, Call::unmount, disk), 0) << daemon_->log();
    EXPECT_TRUE(watcher_->heardInOrder({"unmount-pre " + disk, "unmounted " + disk + " error=0"}))
        << watcher_->transcript();
    EXPECT_EQ(stick->mountPoint(), "");
    ASSERT_EQ(request(active_, Call::mount, disk), 0) << daemon_->log();
    ASSERT_EQ(stick->mountPoint(), place);

    // The image becomes qvdisk-active's: a loop device the user set up, to delete as it likes.
    ASSERT_EQ(chown(stick->image().c_str(), active_.uid, static_cast<gid_t>(-1)), 0);
    struct Veto {
        int unmountAnswer, ejectAnswer;
        std::string post;
    } vetoes[] = {
        {16, 0, "unmounted " + disk + " error=16"},
        {0, 49, "ejected " + disk + " error=49"},
    };
    for (const Veto& veto : vetoes) {
        SCOPED_TRACE(veto.post);
        int answer = veto.unmountAnswer ? veto.unmountAnswer : veto.ejectAnswer;
        watcher_->answer(veto.unmountAnswer, veto.ejectAnswer);
        EXPECT_EQ(request(active_, Call::eject, disk), answer);
        EXPECT_TRUE(watcher_->waitFor(veto.post, 5s)) << watcher_->transcript();
        EXPECT_TRUE(watcher_->waitFor("failed " + disk + " error=" + std::to_string(answer), 5s))
            << watcher_->transcript();
        EXPECT_EQ(stick->mountPoint(), place);
        EXPECT_TRUE(stick->attached());
    }

    watcher_->answer(0, 0);
    watcher_->forget();
    EXPECT_EQ(request(active_, Call::eject, disk), 0) << daemon_->log();
    EXPECT_TRUE(watcher_->waitFor("ejected " + disk + " error=0", 10s)) << watcher_->transcript();
    // Carried out by the desktop's disk service, announced once each, with the requester's pid
    // as when the daemon acts itself.
    watcher_->pump(300ms);
    for (const char* prefix : {"unmounted-by", "ejected-by"}) {
        std::vector<std::string> pids = watcher_->pidsOf(prefix, disk);
        EXPECT_EQ(pids.size(), 1u) << prefix << "\n" << watcher_->transcript();
        for (const std::string& pid : pids)
            EXPECT_NE(pid, "0") << prefix << "\n" << watcher_->transcript();
    }
    EXPECT_TRUE(
        watcher_->heardInOrder({"unmount-pre " + disk, "eject-pre " + disk,
                                "unmounted " + disk + " error=0", "ejected " + disk + " error=0"}))
        << watcher_->transcript();
    EXPECT_EQ(stick->mountPoint(), "");
    EXPECT_TRUE(eventually([&] { return !stick->attached(); }))
        << "the loop device still holds the image after the eject";
    EXPECT_FALSE(fs::exists(place)) << "udisksd's unmount removes its mount point";
}

// A stick the desktop mounted (udisksctl, as the file manager would) is reported with its mount
// point, and is its user's, not another's, to unmount; root ejects it through the daemon, every
// client asked first, and the desktop's disk service unmounts it and deletes its loop device.
TEST_F(DesktopDisksTest, AStickTheDesktopMountedIsReportedAndRootEjectsIt) {
    Stick* stick = attach("QVSTICKOUTSIDE");
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk(), place = mediaPlace(active_, *stick);
    Ran mounted = udisksctl(active_, "mount", *stick);
    ASSERT_EQ(mounted.result, 0) << mounted.output;
    ASSERT_EQ(stick->mountPoint(), place);
    EXPECT_TRUE(watcher_->waitFor("appeared " + disk + " at '" + place + "'", 10s))
        << watcher_->transcript();
    EXPECT_EQ(daemonMountPoint(disk), place);
    // The daemon did not make the mount, but its place names whose it is.
    EXPECT_EQ(request(other_, Call::unmount, disk), kEPERM) << daemon_->log();
    EXPECT_EQ(stick->mountPoint(), place);

    watcher_->forget();
    EXPECT_EQ(request(rootUser(), Call::eject, disk), 0) << daemon_->log();
    EXPECT_TRUE(watcher_->waitFor("ejected " + disk + " error=0", 10s)) << watcher_->transcript();
    EXPECT_TRUE(
        watcher_->heardInOrder({"unmount-pre " + disk, "eject-pre " + disk,
                                "unmounted " + disk + " error=0", "ejected " + disk + " error=0"}))
        << watcher_->transcript();
    EXPECT_EQ(stick->mountPoint(), "");
    EXPECT_TRUE(eventually([&] { return !stick->attached(); }))
        << "the loop device still holds the image after the eject";
    EXPECT_FALSE(fs::exists(place));
}

// A mount handed back to its requester may wait on the user (a password the desktop's service
// asks for), as a polkit check may; meanwhile the daemon serves everyone else. Here the
// requester, speaking the protocol itself, is handed its granted mount and never makes it, its
// connection left open: root's eject of another stick must not wait behind it.
TEST_F(DesktopDisksTest, AGrantedMountItsRequesterNeverMakesHoldsNoOneUp) {
    Stick* held = attach("QVSTICKHELD");
    Stick* spare = attach("QVSTICKSPARE");
    ASSERT_TRUE(held && spare);
    std::string socket = daemon_->socket(), heldDisk = held->disk();
    HeldUserChild requester(active_.uid, [&] {
        linuxsys::UniqueFd fd = connectWithoutWaiting(socket);
        Bytes mount = diskarb::encode(diskarb::RequestMount{heldDisk});
        if (!fd || send(fd.get(), mount.data(), mount.size(), MSG_NOSIGNAL) < 0) return 1;
        pollfd ready = {fd.get(), POLLIN, 0};
        Bytes answer(MACH_MSG_SIZE_MAX);
        ssize_t got =
            poll(&ready, 1, 30000) == 1 ? recv(fd.get(), answer.data(), answer.size(), 0) : -1;
        if (got <= 0) return 2;
        answer.resize(static_cast<size_t>(got));
        (void)fd.release(); // held open until the child ends
        return diskarb::decodeAs<diskarb::MountThroughDesktop>(answer) ? 0 : 3;
    });
    ASSERT_EQ(requester.result(), 0) << "qvdisk-active's mount was not handed back to it";

    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(request(rootUser(), Call::eject, spare->disk(), 30s), 0) << daemon_->log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    requester.release();
}

// One decider, one prompt: a mount by qvdisk-other, outside any session, needs an
// administrator's password by the desktop's defaults. The desktop's disk service makes the
// mount for the user's own process and asks through the user's agent; the daemon, asking
// polkit before the hand-back, must not ask as well. Our agent for the requesting process,
// its password given by an askpass program that counts its runs: asked once, and mounted.
TEST_F(DesktopDisksTest, AMountThatNeedsAPasswordAsksForItOnce) {
    if (!lookUpUser("qvauth-admin"))
        GTEST_SKIP() << "no administrator qvauth-admin (tests/Security/polkit-fixture makes it)";
    Stick* stick = attach("QVSTICKASKED");
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk(), socket = daemon_->socket();
    const std::string count = (dir_.path() / "asked").string(),
                      askpass = (dir_.path() / "askpass").string();
    {
        std::ofstream script(askpass);
        script << "#!/bin/sh\necho \"$1\" >>" << count << "\necho 'admin pass \"1\"'\n";
    }
    fs::permissions(askpass, fs::perms(0755));
    { std::ofstream(count).flush(); }
    fs::permissions(count, fs::perms(0666));

    // The build may sit where the test user cannot go: the agent runs from a copy.
    std::string agentCopy =
        testsupport::readableAgentCopy(AUTHORIZATION_AGENT, (dir_.path() / "agent").string());
    ASSERT_NE(agentCopy, "");
    Ran ran = runAs(
        other_,
        [&] {
            auto agent = testsupport::startAgentForThisProcess(agentCopy, askpass);
            if (!agent) return 103;
            setenv("QUINTAVER_DISKARB_SOCKET", socket.c_str(), 1);
            int status = DiskArbRequestMount_auto(disk.c_str());
            close(agent->control); // the agent leaves
            waitpid(agent->pid, nullptr, 0);
            return status;
        },
        120s, [this] { watcher_->pump(20ms); });
    ASSERT_TRUE(ran.finished);
    EXPECT_EQ(ran.result, 0) << "103: the agent did not start for the requester\n"
                             << daemon_->log();
    EXPECT_EQ(stick->mountPoint(), mediaPlace(other_, *stick)) << daemon_->log();
    std::string asked = testsupport::readFile(count);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1)
        << "the user was asked for a password this often:\n"
        << asked << daemon_->log();
}

// A loop device on a user's own image is the user's to mount without asking anyone, with the
// desktop's disk service running too: qvdisk-other, whom the rules grant nothing, mounts its
// own image (the service, which did not set the loop device up, would refuse it), then
// unmounts it; another user may not unmount it.
TEST_F(DesktopDisksTest, AUsersOwnImageMountsWithoutAskingWhileTheServiceRuns) {
    Stick* stick = attach("QVSTICKOWN", StickFormat::ext4, other_.uid);
    ASSERT_TRUE(stick);
    const std::string disk = stick->disk();
    ASSERT_EQ(request(other_, Call::mount, disk), 0) << daemon_->log();
    std::string place = stick->mountPoint();
    EXPECT_NE(place, "") << daemon_->log();
    EXPECT_EQ(daemonMountPoint(disk), place);
    EXPECT_EQ(request(active_, Call::unmount, disk), kEPERM) << daemon_->log();
    EXPECT_EQ(stick->mountPoint(), place);
    EXPECT_EQ(request(other_, Call::unmount, disk), 0) << daemon_->log();
    EXPECT_EQ(stick->mountPoint(), "");
    EXPECT_FALSE(fs::exists(place)) << "its mount point is left behind";
}

// Who mounted a disk is what the mount shows, not what the requester says: qvdisk-active is
// handed its granted mount and does not make it; root mounts the stick elsewhere meanwhile;
// the requester then says it is done, or hangs up. Root's mount stays root's: qvdisk-active
// may not unmount it (that needs filesystem-unmount-others, which the rules do not grant).
TEST_F(DesktopDisksTest, AMountTheRequesterDidNotMakeIsNotRecordedAsItsOwn) {
    enum class Ending { saysDone, hangsUp };
    for (Ending ending : {Ending::saysDone, Ending::hangsUp}) {
        SCOPED_TRACE(ending == Ending::saysDone ? "the requester says it is done"
                                                : "the requester hangs up");
        Stick* stick = attach(ending == Ending::saysDone ? "QVSTICKCLAIMED" : "QVSTICKLEFT");
        ASSERT_TRUE(stick);
        std::string socket = daemon_->socket(), disk = stick->disk();
        std::string rootPlace = (dir_.path() / ("root-" + disk)).string();
        fs::create_directory(rootPlace);
        int toRequester[2], handedBack[2];
        ASSERT_EQ(pipe(toRequester), 0);
        ASSERT_EQ(pipe(handedBack), 0);
        HeldUserChild requester(active_.uid, [&] {
            close(toRequester[1]);
            close(handedBack[0]);
            linuxsys::UniqueFd fd = connectWithoutWaiting(socket);
            Bytes mount = diskarb::encode(diskarb::RequestMount{disk});
            if (!fd || send(fd.get(), mount.data(), mount.size(), MSG_NOSIGNAL) < 0) return 1;
            pollfd ready = {fd.get(), POLLIN, 0};
            Bytes answer(MACH_MSG_SIZE_MAX);
            ssize_t got =
                poll(&ready, 1, 30000) == 1 ? recv(fd.get(), answer.data(), answer.size(), 0) : -1;
            if (got <= 0) return 2;
            answer.resize(static_cast<size_t>(got));
            if (auto refused = diskarb::decodeAs<diskarb::RequestResult>(answer))
                return 100 + refused->status;
            if (!diskarb::decodeAs<diskarb::MountThroughDesktop>(answer)) return 3;
            if (write(handedBack[1], "h", 1) != 1) return 7;
            char go;
            if (read(toRequester[0], &go, 1) != 1) return 4; // root has mounted it
            if (ending == Ending::hangsUp) return 0;
            Bytes done = diskarb::encode(diskarb::DesktopMountDone{disk, 0});
            if (send(fd.get(), done.data(), done.size(), MSG_NOSIGNAL) < 0) return 5;
            pollfd result = {fd.get(), POLLIN, 0};
            return poll(&result, 1, 30000) == 1 ? 0 : 6;
        });
        close(toRequester[0]);
        close(handedBack[1]);
        // Root mounts it once the mount is the requester's to make.
        pollfd handed = {handedBack[0], POLLIN, 0};
        char byte;
        bool wasHandedBack = poll(&handed, 1, 30000) == 1 && read(handedBack[0], &byte, 1) == 1;
        close(handedBack[0]);
        if (!wasHandedBack) {
            close(toRequester[1]);
            ADD_FAILURE() << "the requester was not handed its mount (" << requester.result()
                          << ": 100 + a refusal's status)\n"
                          << daemon_->log();
            continue;
        }
        ASSERT_EQ(mount(stick->device().c_str(), rootPlace.c_str(), "ext4", 0, nullptr), 0)
            << strerror(errno);
        ASSERT_EQ(write(toRequester[1], "g", 1), 1);
        close(toRequester[1]);
        EXPECT_EQ(requester.result(), 0)
            << "the requester was not handed its mount (100 + a refusal's status)\n"
            << daemon_->log();
        requester.release();
        EXPECT_TRUE(eventually([&] { return daemonMountPoint(disk) == rootPlace; }))
            << statusText(socket);

        EXPECT_EQ(request(active_, Call::unmount, disk), kEPERM) << daemon_->log();
        EXPECT_EQ(stick->mountPoint(), rootPlace);
        EXPECT_EQ(request(rootUser(), Call::unmount, disk), 0) << daemon_->log();
        EXPECT_EQ(stick->mountPoint(), "");
        umount(rootPlace.c_str()); // should the daemon's unmount have failed
    }
}

} // namespace
} // namespace diskarbtest
