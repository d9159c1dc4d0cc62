// SPDX-License-Identifier: Apache-2.0
// A daemon that one user cannot starve or make lie: about a thousand connections from an
// unprivileged user leave root served, the daemon idle and the mount table right; users that
// hold every descriptor the daemon may open leave root served from its reserve; a mount helper
// that takes seconds leaves the daemon answering everyone meanwhile; a mount
// table that could not be read (no descriptor free) is kept, not taken for an empty one, and
// read again once it can be.
#include "DaemonTestSupport.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace diskarbtest {
namespace {

using namespace diskarb;
namespace fs = std::filesystem;

constexpr int kFloodConnections = 1100;
// The limit a daemon usually starts with; the flood is more than it.
constexpr rlim_t kUsualDescriptorLimit = 1024;

class Flood : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("to attach and mount loop devices and act as another user");
        SKIP_UNLESS_LOOP_DEVICES();
        fs::permissions(dir_.path(), fs::perms(0755));
    }
    void TearDown() override {
        daemon_.reset();
        unmountEverythingUnder(dir_.path());
    }

    // An ext2 image attached and mounted by the test itself below the test's directory.
    std::unique_ptr<testsupport::LoopDevice> mountedDisk(const std::string& name) {
        std::string image = dir_.file(name + ".img"), point = dir_.file(name);
        std::string problem = makeExt2Image(image);
        if (!problem.empty()) {
            ADD_FAILURE() << problem;
            return nullptr;
        }
        auto loop = std::make_unique<testsupport::LoopDevice>(image);
        if (!loop->attached()) {
            ADD_FAILURE() << loop->failure();
            return nullptr;
        }
        fs::create_directory(point);
        if (mount(loop->path().c_str(), point.c_str(), "ext2", 0, nullptr) != 0) {
            ADD_FAILURE() << "mount " << loop->path() << ": " << strerror(errno);
            return nullptr;
        }
        return loop;
    }
    bool daemonKnowsMounted(const testsupport::LoopDevice& loop, const std::string& name) {
        std::string line = "disk " + loop.name() + " mountpoint=" + dir_.file(name);
        return eventually(
            [&] { return statusText(daemon_->socket()).find(line) != std::string::npos; });
    }

    testsupport::TempDir dir_{"diskarb-flood"};
    std::unique_ptr<TestDaemon> daemon_;
};

TEST_F(Flood, OneUsersThousandConnectionsLeaveRootServedTheDaemonIdleAndNoFalseEvent) {
    auto disk = mountedDisk("kept");
    ASSERT_TRUE(disk);
    daemon_ = std::make_unique<TestDaemon>(dir_.path(), kUsualDescriptorLimit);
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_TRUE(daemonKnowsMounted(*disk, "kept"));
    Watcher watcher(daemon_->socket());
    ASSERT_TRUE(watcher.waitFor("complete", 5s));

    // The user connects as often as it can and holds on until released.
    auto cpuBefore = daemon_->cpuTime();
    HeldUserChild attacker(kNobody, [&] {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        int connected = 0;
        while (connected < kFloodConnections && std::chrono::steady_clock::now() < deadline) {
            if (linuxsys::UniqueFd fd = connectWithoutWaiting(daemon_->socket())) {
                (void)fd.release(); // held until the child ends
                ++connected;
            } else {
                usleep(1000); // the daemon's queue is full
            }
        }
        return connected == kFloodConnections ? 0 : 1;
    });
    EXPECT_EQ(attacker.result(), 0) << "the user could not make its connections";

    // Root is answered at once while the user holds its connections.
    auto asked = std::chrono::steady_clock::now();
    std::string status = statusText(daemon_->socket(), 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_NE(status.find("disk " + disk->name() + " mountpoint=" + dir_.file("kept")),
              std::string::npos)
        << status;

    // And root's `diskarb list` (the client library, on the loop of a tool) ends with the disk.
    std::string listed = dir_.file("list.out");
    testsupport::ChildProcess list(
        DISKARB, {"diskarb", "list"},
        {.environment = {{kSocketEnvironment, daemon_->socket()}}, .standardOutput = listed});
    std::optional<int> listStatus = list.wait(5s);
    ASSERT_TRUE(listStatus) << "diskarb list hangs";
    EXPECT_EQ(*listStatus, 0);
    EXPECT_NE(testsupport::readFile(listed).find("disk " + disk->name()), std::string::npos)
        << testsupport::readFile(listed);

    // The mount table changes under the flood: the disk still mounted is not told unmounted.
    std::string other = dir_.file("tmpfs");
    fs::create_directory(other);
    ASSERT_EQ(mount("none", other.c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(umount(other.c_str()), 0);
    auto quiet = watcher.heard(1s);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "unmounted " + disk->name()), 0);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "closed"), 0);

    // A daemon that spun on a failing accept would have used the whole second and more.
    auto cpuUsed = daemon_->cpuTime() - cpuBefore;
    EXPECT_LT(cpuUsed, 750ms) << "for " << kFloodConnections << " connections and a second idle";
    EXPECT_LT(daemon_->descriptors(), size_t{100});

    attacker.release();
    EXPECT_NE(statusText(daemon_->socket())
                  .find("disk " + disk->name() + " mountpoint=" + dir_.file("kept")),
              std::string::npos)
        << "the table is still right";
}

TEST_F(Flood, UsersHoldingEveryDescriptorLeaveRootServed) {
    auto disk = mountedDisk("kept");
    ASSERT_TRUE(disk);
    daemon_ = std::make_unique<TestDaemon>(dir_.path());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_TRUE(daemonKnowsMounted(*disk, "kept"));

    // Two users hold as many connections as each may have.
    size_t before = daemon_->descriptors();
    auto holdConnections = [&] {
        int connected = 0;
        for (int i = 0; i < 32; ++i)
            if (linuxsys::UniqueFd fd = connectWithoutWaiting(daemon_->socket())) {
                (void)fd.release();
                ++connected;
            }
        return connected == 32 ? 0 : 1;
    };
    HeldUserChild first(kNobody, holdConnections), second(kSecondUser, holdConnections);
    ASSERT_EQ(first.result(), 0);
    ASSERT_EQ(second.result(), 0);
    // (The count before may hold a connection of the look at the mount table, closing.)
    ASSERT_TRUE(eventually([&] { return daemon_->descriptors() >= before + 63; }))
        << daemon_->descriptors() << " descriptors, " << before << " before";
    std::this_thread::sleep_for(200ms);

    // From here the daemon cannot open a descriptor but for the few it keeps for root.
    rlimit usual;
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
    rlimit none = {daemon_->lowestFreeDescriptor(), usual.rlim_max};
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &none, nullptr), 0);

    // A third user's connection is not served from root's reserve.
    EXPECT_EQ(asUser(kUserWithoutDisks,
                     [&] { return statusText(daemon_->socket(), 2s).empty() ? 0 : 1; }),
              0)
        << "a user was served from root's reserve";

    // Root's `diskarb list`, one connection after the other, ends with the disk each time.
    for (int run = 0; run < 3; ++run) {
        std::string listed = dir_.file("list" + std::to_string(run) + ".out");
        testsupport::ChildProcess list(
            DISKARB, {"diskarb", "list"},
            {.environment = {{kSocketEnvironment, daemon_->socket()}}, .standardOutput = listed});
        std::optional<int> listStatus = list.wait(5s);
        ASSERT_TRUE(listStatus) << "diskarb list hangs";
        EXPECT_EQ(*listStatus, 0) << testsupport::readFile(listed);
        EXPECT_NE(testsupport::readFile(listed).find("disk " + disk->name()), std::string::npos)
            << testsupport::readFile(listed);
    }
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &usual, nullptr), 0);
}

TEST_F(Flood, AMountHelperThatTakesSecondsLeavesTheDaemonAnswering) {
    if (testsupport::readFile("/proc/filesystems").find("\tvfat\n") != std::string::npos)
        GTEST_SKIP() << "this kernel mounts FAT itself: no mount helper runs";
    std::string image = dir_.file("slow.img");
    ASSERT_TRUE(testsupport::createImage(image, 16 << 20));
    ASSERT_EQ(std::system(("mkfs.vfat -n QVSLOW '" + image + "' >/dev/null 2>&1").c_str()), 0)
        << "mkfs.vfat (dosfstools) is missing or could not format";
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    // The FAT helper of the run: takes four seconds, then fails.
    fs::create_directory(dir_.file("helpers"));
    {
        std::ofstream helper(dir_.file("helpers/mount.vfat"));
        helper << "#!/bin/sh\nsleep 4\nexit 32\n";
    }
    fs::permissions(dir_.file("helpers/mount.vfat"), fs::perms(0755));
    daemon_ = std::make_unique<TestDaemon>(
        dir_.path(), 0, std::vector<std::string>{"--mount-helpers", dir_.file("helpers")});
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_TRUE(eventually([&] {
        return statusText(daemon_->socket()).find("disk " + loop.name() + " ") != std::string::npos;
    }));

    auto asked = std::chrono::steady_clock::now();
    std::atomic<int> mounted{-2};
    std::thread mount(
        [&] { mounted = requestResult(daemon_->socket(), encode(RequestMount{loop.name()})); });
    std::this_thread::sleep_for(500ms);
    // Meanwhile another user's mount of its own image, on another disk, is made at once.
    std::string other = dir_.file("other.img");
    ASSERT_EQ(makeExt2Image(other), "");
    ASSERT_EQ(chown(other.c_str(), kSecondUser, kSecondUser), 0);
    testsupport::LoopDevice otherLoop(other);
    ASSERT_TRUE(otherLoop.attached()) << otherLoop.failure();
    ASSERT_TRUE(eventually([&] {
        return statusText(daemon_->socket()).find("disk " + otherLoop.name() + " ") !=
               std::string::npos;
    }));
    auto otherAsked = std::chrono::steady_clock::now();
    std::string socket = daemon_->socket(), otherDisk = otherLoop.name();
    EXPECT_EQ(
        asUser(kSecondUser, [&] { return requestResult(socket, encode(RequestMount{otherDisk})); }),
        0)
        << daemon_->log();
    EXPECT_LT(std::chrono::steady_clock::now() - otherAsked, 1500ms)
        << "another disk's mount waited behind the slow one";
    // And root's status, and root's diskarb list, come at once.
    auto statusAsked = std::chrono::steady_clock::now();
    std::string status = statusText(daemon_->socket(), 3s);
    EXPECT_LT(std::chrono::steady_clock::now() - statusAsked, 1s) << "the daemon waited";
    EXPECT_NE(status.find("disk " + loop.name() + " "), std::string::npos) << status;
    std::string listed = dir_.file("list.out");
    testsupport::ChildProcess list(
        DISKARB, {"diskarb", "list"},
        {.environment = {{kSocketEnvironment, daemon_->socket()}}, .standardOutput = listed});
    std::optional<int> listStatus = list.wait(2s);
    EXPECT_TRUE(listStatus && *listStatus == 0) << "diskarb list waits behind the mount";
    mount.join();
    EXPECT_NE(mounted.load(), 0) << "the helper failed: so does the mount";
    unmountEverythingUnder(dir_.path()); // before the loop devices go
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 3500ms) << "the helper did not run";
}

TEST_F(Flood, AMountTableThatCouldNotBeReadIsReadAgainOnceItCan) {
    auto gone = mountedDisk("gone");
    auto kept = mountedDisk("kept");
    ASSERT_TRUE(gone && kept);
    daemon_ = std::make_unique<TestDaemon>(dir_.path());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_TRUE(daemonKnowsMounted(*gone, "gone") && daemonKnowsMounted(*kept, "kept"));
    Watcher watcher(daemon_->socket());
    ASSERT_TRUE(watcher.waitFor("complete", 5s));

    // From here the daemon cannot open a descriptor: its limit is its lowest free number.
    rlimit usual;
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
    rlimit none = {daemon_->lowestFreeDescriptor(), usual.rlim_max};
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &none, nullptr), 0);

    // Unmounted while the daemon cannot read the table: nothing is said, and nothing is lost.
    ASSERT_EQ(umount(dir_.file("gone").c_str()), 0);
    // Only this test's disks count: loop devices of other processes come and go meanwhile.
    auto meanwhile = watcher.heard(1s);
    std::erase_if(meanwhile, [&](const std::string& line) {
        return line.find(gone->name()) == std::string::npos &&
               line.find(kept->name()) == std::string::npos;
    });
    EXPECT_TRUE(meanwhile.empty()) << meanwhile.front();

    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &usual, nullptr), 0);
    EXPECT_TRUE(watcher.waitFor("unmounted " + gone->name(), 5s))
        << "the unmount is read once descriptors are free, without a further change";
    auto heard = watcher.all();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "unmounted " + kept->name()), 0);
}

} // namespace
} // namespace diskarbtest
