// SPDX-License-Identifier: Apache-2.0
// Who may unmount and eject a loop device, asked of a running daemon by an unprivileged user:
// the owner of the image it holds, told by the image's identity and not by the name sysfs
// shows. A deleted image is root's alone, even when a user plants a file under its new name.
// A disk asked for by the UUID of its file system follows the same rules, and one UUID on two
// disks (an image and its copy) never has the daemon guess between them.
#include "DaemonTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace diskarbtest {
namespace {

using namespace diskarb;
namespace fs = std::filesystem;

class LoopOwnership : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("to attach loop devices and act as another user");
        SKIP_UNLESS_LOOP_DEVICES();
        // The unprivileged user reaches the socket, and shares a sticky directory with root.
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::create_directory(shared_);
        fs::permissions(shared_, fs::perms(01777));
    }
    void TearDown() override {
        daemon_.reset();
        unmountEverythingUnder(dir_.path());
    }

    // Attaches an ext2 image made at `path`.
    std::unique_ptr<testsupport::LoopDevice> attach(const std::string& path) {
        std::string problem = makeExt2Image(path);
        if (!problem.empty()) {
            ADD_FAILURE() << problem;
            return nullptr;
        }
        auto loop = std::make_unique<testsupport::LoopDevice>(path);
        EXPECT_TRUE(loop->attached()) << loop->failure();
        return loop->attached() ? std::move(loop) : nullptr;
    }
    // Starts the daemon, which reads what sysfs says of the loop device now, and waits until
    // it knows the device, and the file system on it when one was made (udev may still be
    // probing the attached image when the daemon starts).
    bool startDaemonKnowing(const testsupport::LoopDevice& loop, const char* fsType = nullptr) {
        daemon_ = std::make_unique<TestDaemon>(dir_.path());
        EXPECT_TRUE(daemon_->ready()) << daemon_->log();
        std::string wanted = "disk " + loop.name() + " ";
        bool known = daemon_->ready() && eventually([&] {
                         std::string status = statusText(daemon_->socket());
                         size_t at = status.find(wanted);
                         if (at == std::string::npos) return false;
                         std::string line = status.substr(at, status.find('\n', at) - at);
                         return !fsType || line.find(std::string(" fstype=") + fsType + " ") !=
                                               std::string::npos;
                     });
        EXPECT_TRUE(known) << "the daemon does not know " << loop.name() << ":\n"
                           << statusText(daemon_->socket()) << daemon_->log();
        return known;
    }

    testsupport::TempDir dir_{"diskarb-loop-owner"};
    fs::path shared_ = dir_.path() / "shared";
    std::unique_ptr<TestDaemon> daemon_;
};

TEST_F(LoopOwnership, ADeletedImageIsRootsAloneWhateverFileTakesItsName) {
    std::string image = (shared_ / "image").string();
    auto loop = attach(image);
    ASSERT_TRUE(loop);
    std::string disk = loop->name();
    // Deleted before the daemon reads the device: sysfs names it "PATH (deleted)".
    ASSERT_EQ(unlink(image.c_str()), 0);
    ASSERT_TRUE(startDaemonKnowing(*loop, "ext2"));
    ASSERT_EQ(requestResult(daemon_->socket(), encode(RequestMount{disk})), 0);

    // The user plants the name sysfs now gives the image, then asks.
    std::string planted = image + " (deleted)";
    auto asTheUser = [&](const Bytes& request) {
        return asUser(kNobody, [&] {
            int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return 200;
            close(fd);
            int status = requestResult(daemon_->socket(), request);
            return status < 0 ? 201 : status;
        });
    };
    EXPECT_EQ(asTheUser(encode(RequestUnmount{disk, 0})), EPERM);
    EXPECT_EQ(asTheUser(encode(RequestEject{disk, 0})), EPERM);
    struct stat st;
    ASSERT_EQ(stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "the planted file is the user's";
    EXPECT_TRUE(loop->holdsImage()) << "still attached";

    EXPECT_EQ(requestResult(daemon_->socket(), encode(RequestUnmount{disk, 0})), 0) << "root may";
    EXPECT_EQ(requestResult(daemon_->socket(), encode(RequestEject{disk, 0})), 0);
    // The kernel lets go of the image once the last opener (udev's probe after the unmount)
    // closes the device, as it does for the desktop's own loop deletion.
    EXPECT_TRUE(eventually([&] { return !loop->holdsImage(); })) << "root's eject detached it";
}

TEST_F(LoopOwnership, AUsersOwnImageStaysTheirs) {
    std::string image = (shared_ / "mine").string();
    ASSERT_TRUE(testsupport::createImage(image, 1));
    ASSERT_EQ(chown(image.c_str(), kNobody, kNobody), 0);
    auto loop = attach(image);
    ASSERT_TRUE(loop);
    std::string disk = loop->name();
    ASSERT_TRUE(startDaemonKnowing(*loop, "ext2"));
    auto asTheOwner = [&](const Bytes& request) {
        return asUser(kNobody, [&] {
            int status = requestResult(daemon_->socket(), request);
            return status < 0 ? 201 : status;
        });
    };
    EXPECT_EQ(asTheOwner(encode(RequestMount{disk})), 0);
    EXPECT_EQ(asTheOwner(encode(RequestEject{disk, 0})), 0);
    EXPECT_TRUE(eventually([&] { return !loop->holdsImage(); })) << "the owner's eject detached it";
}

// A disk asked for by its file system's UUID: a file system made after the daemon read the disk
// (no uevent tells of it) is found, and the mount follows the rules of one asked for by name.
TEST_F(LoopOwnership, AMountByVolumeUuidFollowsTheRulesOfAMountByName) {
    std::string image = (shared_ / "blank").string();
    ASSERT_TRUE(testsupport::createImage(image, 16 << 20));
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    ASSERT_TRUE(startDaemonKnowing(loop));
    std::string uuid = testsupport::readFile("/proc/sys/kernel/random/uuid");
    uuid.resize(36);
    std::string mkfs = "mkfs.ext4 -q -F -U " + uuid + " " + loop.path() + " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing or failed";
    ASSERT_TRUE(loop.announceChange()); // udev probes the new file system

    Bytes request = encode(RequestMountVolume{uuid, ""});
    auto asNobody = [&] {
        return asUser(kNobody, [&] { return requestResult(daemon_->socket(), request); });
    };
    // A disk the user may not act on is not there for it, as no disk is.
    EXPECT_EQ(asNobody(), ENOENT) << "root's image";
    ASSERT_EQ(chown(image.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(asNobody(), 0) << "the image's owner";
    std::string status = statusText(daemon_->socket());
    EXPECT_NE(
        status.find("disk " + loop.name() + " mountpoint=" + (dir_.path() / "state").string()),
        std::string::npos)
        << status;
    EXPECT_NE(status.find("uuid=" + uuid + "\n"), std::string::npos) << status;
    EXPECT_EQ(asNobody(), 0) << "mounted already";
    // Any user may learn the UUID, though it may not read the device.
    int asked = asUser(kNobody, [&] {
        auto answer = ask(daemon_->socket(), encode(RequestVolumeUuid{loop.name()}));
        auto told = answer ? decodeAs<VolumeUuid>(*answer) : std::nullopt;
        return told && told->status == 0 && told->volumeUuid == uuid ? 0 : 1;
    });
    EXPECT_EQ(asked, 0);
    for (std::string other : {std::string(), std::string("not-" + uuid)})
        EXPECT_EQ(requestResult(daemon_->socket(), encode(RequestMountVolume{other, ""})), ENOENT)
            << other;
    // Unmounted before the device is detached, so that no detach is left pending.
    EXPECT_EQ(requestResult(daemon_->socket(), encode(RequestUnmount{loop.name(), 0})), 0);
}

// An image and its copy carry one UUID, each image another user's. A mount by UUID acts only on
// a disk the requester may act on: its owner's own, never the other; for root, who may act on
// both, the UUID is ambiguous and nothing is mounted; for a user with neither it names nothing.
TEST_F(LoopOwnership, AMountByVolumeUuidNeverGuessesBetweenCopies) {
    std::string uuid = freshUuid();
    std::string original = (shared_ / "original").string(), copy = (shared_ / "copy").string();
    if (std::string problem = makeExt4Image(original, uuid); !problem.empty())
        GTEST_SKIP() << problem;
    fs::copy_file(original, copy);
    testsupport::LoopDevice first(original), second(copy);
    ASSERT_TRUE(first.attached()) << first.failure();
    ASSERT_TRUE(second.attached()) << second.failure();
    // The daemon keeps its disks in name order: the one it holds first is the second user's, so
    // that a daemon taking the first disk with the UUID is caught.
    bool firstSortsFirst = first.name() < second.name();
    std::string others = firstSortsFirst ? first.name() : second.name();
    std::string owners = firstSortsFirst ? second.name() : first.name();
    ASSERT_EQ(chown((firstSortsFirst ? original : copy).c_str(), kSecondUser, kSecondUser), 0);
    ASSERT_EQ(chown((firstSortsFirst ? copy : original).c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(startDaemonKnowing(first, "ext4"));
    ASSERT_TRUE(eventually([&] {
        std::string status = statusText(daemon_->socket());
        size_t at = status.find("disk " + second.name() + " ");
        return at != std::string::npos &&
               status.substr(at, status.find('\n', at) - at).find(" fstype=ext4 ") !=
                   std::string::npos;
    }));

    auto mounted = [&] {
        std::set<std::string> names;
        std::string status = statusText(daemon_->socket());
        for (const std::string& name : {owners, others})
            if (status.find("disk " + name + " mountpoint=/") != std::string::npos)
                names.insert(name);
        return names;
    };
    // A preferred disk settles which of several the requester may act on, and nothing more.
    struct Step {
        const char* who;
        uid_t uid;
        std::string preferred;
        int status;
        std::set<std::string> mountedAfter;
    } steps[] = {
        {"root, who may act on both", 0, "", EEXIST, {}},
        {"a user who owns neither", kUserWithoutDisks, owners, ENOENT, {}},
        {"the owner of one, preferring the other", kNobody, others, 0, {owners}},
        {"root, one of the two mounted", 0, "", EEXIST, {owners}},
        {"root, preferring the other", 0, others, 0, {owners, others}},
        {"the owner of the other", kSecondUser, "", 0, {owners, others}},
    };
    for (const Step& step : steps) {
        Bytes request = encode(RequestMountVolume{uuid, step.preferred});
        int status =
            step.uid == 0 ? requestResult(daemon_->socket(), request) : asUser(step.uid, [&] {
                int got = requestResult(daemon_->socket(), request);
                return got < 0 ? 201 : got;
            });
        EXPECT_EQ(status, step.status) << step.who;
        EXPECT_EQ(mounted(), step.mountedAfter) << step.who;
    }
    // Unmounted before the devices are detached, so that no detach is left pending.
    for (const std::string& name : mounted())
        EXPECT_EQ(requestResult(daemon_->socket(), encode(RequestUnmount{name, 0})), 0) << name;
}

} // namespace
} // namespace diskarbtest
