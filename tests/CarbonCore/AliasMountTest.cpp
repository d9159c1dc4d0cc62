// SPDX-License-Identifier: Apache-2.0
// kARMMountVol against a disk arbitration daemon of the test's own: an alias to a file on an
// ext4 loop volume that was unmounted is resolved through a real mount by the daemon; without
// the rule, for a UUID no disk carries, and for a user the daemon does not let mount the disk,
// the volume stays unmounted and the answer is nsvErr. A copy of the volume (the same UUID)
// attached as another user's disk is never taken for it.
#include "DaemonTestSupport.h"
#include "FileRefSupport.h"

#include <CarbonCore/Aliases.h>
#include <Protocol.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace carboncoretest;
namespace fs = std::filesystem;

namespace {

struct Resolved {
    OSErr status;
    std::string path;
    bool changed;
};

Resolved resolve(std::vector<uint8_t>& record, unsigned long mountFlags) {
    auto* pointer = reinterpret_cast<AliasPtr>(record.data());
    FSRef target{};
    Boolean changed = false;
    OSErr status = FSResolveAliasWithMountFlags(nullptr, &pointer, &target, &changed, mountFlags);
    return {status, status == noErr ? pathOf(target) : "", changed != 0};
}

class AliasMount : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT("attaching and mounting an ext4 loop volume");
        SKIP_UNLESS_LOOP_DEVICES();
        // The unprivileged user reaches the daemon's socket.
        fs::permissions(dir_.path(), fs::perms(0755));
        std::string image = dir_.file("volume.img");
        ASSERT_TRUE(testsupport::createImage(image, 16 << 20));
        loop_ = std::make_unique<testsupport::LoopDevice>(image);
        ASSERT_TRUE(loop_->attached()) << loop_->failure();
        std::string mkfs = "mkfs.ext4 -q -F -L MountVol " + loop_->path() + " >/dev/null 2>&1";
        if (std::system(mkfs.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing or failed";
        ASSERT_TRUE(loop_->announceChange()); // udev probes the new file system

        // The alias is made on the volume mounted by hand, which is then unmounted.
        std::string first = dir_.file("first");
        fs::create_directory(first);
        ASSERT_EQ(::mount(loop_->path().c_str(), first.c_str(), "ext4", 0, nullptr), 0);
        fs::create_directories(first + "/docs");
        std::ofstream(first + "/docs/file") << "x";
        FSRef target = refOf(first + "/docs/file");
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &target, &alias), noErr);
        record_.assign(reinterpret_cast<uint8_t*>(*alias),
                       reinterpret_cast<uint8_t*>(*alias) + (*alias)->aliasSize);
        DisposeHandle(reinterpret_cast<Handle>(alias));
        ASSERT_EQ(::umount2(first.c_str(), 0), 0);

        daemon_ = std::make_unique<diskarbtest::TestDaemon>(dir_.path());
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        // udev probes the device again once mkfs has closed it; until that change event reaches
        // the daemon, it knows the disk without its file system.
        ASSERT_TRUE(diskarbtest::eventually([&] {
            std::string status = diskarbtest::statusText(daemon_->socket());
            size_t at = status.find("disk " + loop_->name() + " ");
            return at != std::string::npos &&
                   status.substr(at, status.find('\n', at) - at).find(" fstype=ext4 ") !=
                       std::string::npos;
        })) << diskarbtest::statusText(daemon_->socket());
        ::setenv(diskarb::kSocketEnvironment, daemon_->socket().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(diskarb::kSocketEnvironment);
        daemon_.reset();
        diskarbtest::unmountEverythingUnder(dir_.path());
    }
    bool mounted() const {
        return diskarbtest::statusText(daemon_->socket())
                   .find("disk " + loop_->name() + " mountpoint=/") != std::string::npos;
    }

    testsupport::TempDir dir_{"alias-mount"};
    std::unique_ptr<testsupport::LoopDevice> loop_;
    std::unique_ptr<diskarbtest::TestDaemon> daemon_;
    std::vector<uint8_t> record_;
};

TEST_F(AliasMount, TheDaemonMountsTheVolumeOnlyWithTheRule) {
    for (unsigned long flags : {0ul, static_cast<unsigned long>(kARMNoUI)})
        EXPECT_EQ(resolve(record_, flags).status, nsvErr) << flags;
    EXPECT_FALSE(mounted());

    // A user the daemon does not let mount root's loop device.
    int asNobody = diskarbtest::asUser(diskarbtest::kNobody, [&] {
        return resolve(record_, kARMMountVol | kARMNoUI).status == nsvErr ? 0 : 1;
    });
    EXPECT_EQ(asNobody, 0);
    EXPECT_FALSE(mounted());

    Resolved found = resolve(record_, kARMMountVol | kARMNoUI);
    ASSERT_EQ(found.status, noErr) << daemon_->log();
    // In root's media directory, named by the volume's label.
    std::string mountpoint = (dir_.path() / "state/media/root/MountVol").string();
    EXPECT_EQ(diskarbtest::mountpointOf(daemon_->socket(), loop_->name()), mountpoint);
    EXPECT_EQ(found.path, mountpoint + "/docs/file");
    EXPECT_TRUE(found.changed) << "the record says where the volume is now";
    EXPECT_TRUE(mounted());
    EXPECT_EQ(resolve(record_, 0).path, mountpoint + "/docs/file");
}

// The owner of the loop image may have it mounted, though it may not read the device: the
// volume is found again on the device the record names.
TEST_F(AliasMount, TheImagesOwnerMayHaveItMounted) {
    ASSERT_EQ(::chown(dir_.file("volume.img").c_str(), diskarbtest::kNobody, diskarbtest::kNobody),
              0);
    int asOwner = diskarbtest::asUser(diskarbtest::kNobody, [&] {
        Resolved found = resolve(record_, kARMMountVol);
        return found.status == noErr ? 0 : 100 - found.status;
    });
    EXPECT_EQ(asOwner, 0);
    EXPECT_TRUE(mounted());
}

// The image attached again under another number: a user that may not read the device still
// knows the volume by the UUID the daemon read, and has it mounted where it is now.
TEST_F(AliasMount, TheVolumeIsFoundUnderAnotherLoopNumber) {
    std::string image = dir_.file("volume.img");
    ASSERT_EQ(::chown(image.c_str(), diskarbtest::kNobody, diskarbtest::kNobody), 0);
    // Attached again while the first device still holds it, so the number differs.
    testsupport::LoopDevice again(image);
    ASSERT_TRUE(again.attached()) << again.failure();
    ASSERT_NE(again.number(), loop_->number());
    ASSERT_TRUE(loop_->detach());
    std::string gone = "disk " + loop_->name() + " ";
    for (int i = 0;
         i < 100 && diskarbtest::statusText(daemon_->socket()).find(gone) != std::string::npos; i++)
        ::usleep(50000);

    int asOwner = diskarbtest::asUser(diskarbtest::kNobody, [&] {
        Resolved found = resolve(record_, kARMMountVol);
        std::string expected =
            diskarbtest::mountpointOf(daemon_->socket(), again.name()) + "/docs/file";
        return found.status == noErr && found.path == expected ? 0 : 100 - found.status;
    });
    EXPECT_EQ(asOwner, 0) << daemon_->log();
    diskarbtest::unmountEverythingUnder(dir_.path());
}

// A user that may not read the device makes the alias: the daemon tells it the volume's UUID,
// so that the record can have the volume mounted later.
TEST_F(AliasMount, AnAliasMadeByAUserThatMayNotReadTheDeviceNamesTheVolume) {
    std::string first = dir_.file("first");
    ASSERT_EQ(::mount(loop_->path().c_str(), first.c_str(), "ext4", 0, nullptr), 0);
    std::string shared = dir_.file("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    std::string saved = shared + "/nobody.alias";
    int made = diskarbtest::asUser(diskarbtest::kNobody, [&] {
        FSRef target{};
        std::string path = first + "/docs/file";
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &target, nullptr) != noErr)
            return 1;
        AliasHandle alias = nullptr;
        if (FSNewAlias(nullptr, &target, &alias) != noErr) return 2;
        std::ofstream(saved, std::ios::binary)
            .write(reinterpret_cast<const char*>(*alias), (*alias)->aliasSize);
        return 0;
    });
    ASSERT_EQ(made, 0);
    std::string bytes = testsupport::readFile(saved);
    std::vector<uint8_t> record(bytes.begin(), bytes.end());
    ASSERT_EQ(::umount2(first.c_str(), 0), 0);

    Resolved found = resolve(record, kARMMountVol);
    ASSERT_EQ(found.status, noErr) << daemon_->log();
    EXPECT_EQ(found.path,
              diskarbtest::mountpointOf(daemon_->socket(), loop_->name()) + "/docs/file");
}

// The volume and a copy of it (the same UUID, as a copied image carries), each another user's
// disk: a record made on one resolves there or gives nsvErr, never the other user's copy,
// whoever resolves it, whichever of the two is mounted.
TEST_F(AliasMount, ARecordNeverResolvesOnACopyOfItsVolume) {
    ::sync();
    std::string image = dir_.file("volume.img"), copyImage = dir_.file("copy.img");
    fs::copy_file(image, copyImage);
    testsupport::LoopDevice copy(copyImage);
    ASSERT_TRUE(copy.attached()) << copy.failure();
    // The daemon keeps its disks in name order: the record goes to the one it holds last, so
    // that taking the first disk with the UUID is caught.
    bool copyFirst = copy.name() < loop_->name();
    const testsupport::LoopDevice& recorded = copyFirst ? *loop_ : copy;
    const testsupport::LoopDevice& other = copyFirst ? copy : *loop_;
    ASSERT_EQ(::chown((copyFirst ? image : copyImage).c_str(), diskarbtest::kNobody,
                      diskarbtest::kNobody),
              0);
    ASSERT_EQ(::chown((copyFirst ? copyImage : image).c_str(), diskarbtest::kSecondUser,
                      diskarbtest::kSecondUser),
              0);
    ASSERT_TRUE(diskarbtest::eventually([&] {
        return diskarbtest::statusText(daemon_->socket()).find("disk " + copy.name() + " ") !=
               std::string::npos;
    })) << daemon_->log();

    std::string byHand = dir_.file("by-hand");
    fs::create_directory(byHand);
    ASSERT_EQ(::mount(recorded.path().c_str(), byHand.c_str(), "ext4", 0, nullptr), 0);
    FSRef target = refOf(byHand + "/docs/file");
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &target, &alias), noErr);
    const std::vector<uint8_t> record(reinterpret_cast<uint8_t*>(*alias),
                                      reinterpret_cast<uint8_t*>(*alias) + (*alias)->aliasSize);
    DisposeHandle(reinterpret_cast<Handle>(alias));
    ASSERT_EQ(::umount2(byHand.c_str(), 0), 0);

    auto daemonRequest = [&](const diskarb::Bytes& request) {
        return diskarbtest::requestResult(daemon_->socket(), request);
    };
    auto fileOn = [&](const testsupport::LoopDevice& disk) {
        return diskarbtest::mountpointOf(daemon_->socket(), disk.name()) + "/docs/file";
    };
    using Disks = std::vector<const testsupport::LoopDevice*>;
    constexpr uid_t kOwner = diskarbtest::kNobody; // of the recorded disk
    struct Case {
        const char* what;
        uid_t uid;
        unsigned long flags;
        Disks mountedBefore;                  // by the daemon, in this order
        const testsupport::LoopDevice* found; // nullptr: nsvErr
    } cases[] = {
        {"root, neither mounted", 0, kARMMountVol, {}, &recorded},
        {"the owner, neither mounted", kOwner, kARMMountVol, {}, &recorded},
        {"the owner, the copy mounted", kOwner, kARMMountVol, {&other}, &recorded},
        {"the owner, the copy mounted, no rule", kOwner, 0, {&other}, nullptr},
        {"root, the copy mounted, no rule", 0, 0, {&other}, nullptr},
        {"root, both mounted, the copy first", 0, 0, {&other, &recorded}, &recorded},
    };
    for (const Case& c : cases) {
        for (const testsupport::LoopDevice* disk : c.mountedBefore)
            ASSERT_EQ(daemonRequest(diskarb::encode(diskarb::RequestMount{disk->name()})), 0)
                << c.what;
        auto resolveCopy = [&] {
            std::vector<uint8_t> fresh = record;
            Resolved found = resolve(fresh, c.flags);
            // Where the daemon mounted it (or had it mounted already).
            std::string expected = c.found ? fileOn(*c.found) : "";
            if (found.status == noErr && found.path != expected) {
                std::fprintf(stderr, "%s: resolved to %s\n", c.what, found.path.c_str());
                return 1;
            }
            OSErr wanted = c.found ? OSErr{noErr} : OSErr{nsvErr};
            return found.status == wanted ? 0 : 100 - found.status;
        };
        int outcome = c.uid == 0 ? resolveCopy() : diskarbtest::asUser(c.uid, resolveCopy);
        EXPECT_EQ(outcome, 0) << c.what << " (1: resolved elsewhere, 100 + n: status -n)\n"
                              << daemon_->log();
        for (const testsupport::LoopDevice* disk : {&recorded, &other})
            daemonRequest(diskarb::encode(diskarb::RequestUnmount{disk->name(), 0}));
    }
}

TEST_F(AliasMount, AUuidNoDiskCarriesIsNsvErr) {
    // The UUID as the daemon knows it; one digit of it changed in the record, which still holds
    // together.
    std::string status = diskarbtest::statusText(daemon_->socket());
    size_t at = status.find("disk " + loop_->name() + " ");
    ASSERT_NE(at, std::string::npos) << status;
    size_t uuidAt = status.find("uuid=", at) + 5;
    std::string uuid = status.substr(uuidAt, status.find('\n', uuidAt) - uuidAt);
    ASSERT_EQ(uuid.size(), 36u) << status;
    auto inRecord = std::search(record_.begin(), record_.end(), uuid.begin(), uuid.end());
    ASSERT_NE(inRecord, record_.end());
    *inRecord = *inRecord == '0' ? '1' : '0';

    EXPECT_EQ(resolve(record_, kARMMountVol).status, nsvErr);
    EXPECT_FALSE(mounted());
}

} // namespace
