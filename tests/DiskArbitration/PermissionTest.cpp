// SPDX-License-Identifier: Apache-2.0
// Which polkit actions a disk request is asked as (the desktop disk service's own, chosen by
// its rules), and whose loop image a loop device holds. (Polkit's answers to them, on a real
// polkitd: DesktopDisksTest.)
#include "Permission.h"
#include "DesktopDisks.h"

#include <TestSupport/TestSupport.h>

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace diskarb {
namespace {

using Actions = std::vector<std::string>;
const std::string kPrefix = "org.freedesktop.udisks2.";

TEST(Permission, ActionsFollowTheSystemHintTheSeatAndWhoMountedIt) {
    constexpr uid_t user = 1000, other = 1001;
    PermissionFacts stick;
    stick.onUserSeat = true;
    PermissionFacts elsewhere; // the requester has no active session on the disk's seat
    PermissionFacts internal;
    internal.system = true;
    internal.onUserSeat = true;
    PermissionFacts ownImage;
    ownImage.setUpByUser = true;
    ownImage.eject = EjectKind::detachLoop;
    ownImage.mountedBy = {other};
    PermissionFacts othersImage;
    othersImage.eject = EjectKind::detachLoop;
    PermissionFacts mine = stick, theirs = stick, unknown = stick, both = stick;
    mine.mountedBy = {user};
    theirs.mountedBy = {other};
    unknown.mountedBy = {std::nullopt};
    both.mountedBy = {user, other};
    PermissionFacts usbDrive = mine;
    usbDrive.eject = EjectKind::powerOff;

    struct Case {
        const char* what;
        RequestKind kind;
        uid_t uid;
        PermissionFacts facts;
        Actions expected;
    } cases[] = {
        {"root mounts anything", RequestKind::Mount, 0, internal, {}},
        {"root ejects another's mounts", RequestKind::Eject, 0, theirs, {}},
        {"a stick on the user's seat",
         RequestKind::Mount,
         user,
         stick,
         {kPrefix + "filesystem-mount"}},
        {"a stick on another seat",
         RequestKind::Mount,
         user,
         elsewhere,
         {kPrefix + "filesystem-mount-other-seat"}},
        {"a system disk (before the seat)",
         RequestKind::Mount,
         user,
         internal,
         {kPrefix + "filesystem-mount-system"}},
        {"by UUID, as a mount",
         RequestKind::MountVolume,
         user,
         elsewhere,
         {kPrefix + "filesystem-mount-other-seat"}},
        {"the user's own loop image", RequestKind::Mount, user, ownImage, {}},
        {"unmount of the user's own mount", RequestKind::Unmount, user, mine, {}},
        {"unmount of another's mount",
         RequestKind::Unmount,
         user,
         theirs,
         {kPrefix + "filesystem-unmount-others"}},
        {"unmount of a mount by nobody known",
         RequestKind::Unmount,
         user,
         unknown,
         {kPrefix + "filesystem-unmount-others"}},
        {"unmount of two, one another's: asked once",
         RequestKind::Unmount,
         user,
         both,
         {kPrefix + "filesystem-unmount-others"}},
        {"eject of media the user mounted",
         RequestKind::Eject,
         user,
         mine,
         {kPrefix + "eject-media"}},
        {"eject of media another mounted",
         RequestKind::Eject,
         user,
         theirs,
         {kPrefix + "filesystem-unmount-others", kPrefix + "eject-media"}},
        {"eject of a system disk",
         RequestKind::Eject,
         user,
         internal,
         {kPrefix + "eject-media-system"}},
        {"eject of a USB drive: powered off",
         RequestKind::Eject,
         user,
         usbDrive,
         {kPrefix + "power-off-drive"}},
        {"eject of the user's own image, another's mount on it",
         RequestKind::Eject,
         user,
         ownImage,
         {}},
        {"eject of another's image",
         RequestKind::Eject,
         user,
         othersImage,
         {kPrefix + "loop-delete-others"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actionsFor(c.kind, c.uid, c.facts), c.expected) << c.what;
}

BlockDevice loopOf(const std::string& image) {
    BlockDevice device;
    device.id = device.wholeDisk = "loop7";
    device.backingFile = image;
    return device;
}

// Only a device's image names its owner; no such loop device here (the owner of an image
// attached to a real loop device: LoopOwnershipTest).
TEST(Permission, OnlyALoopDeviceIsSetUpByAUser) {
    SKIP_UNLESS_ROOT("the image is given to another owner");
    testsupport::TempDir dir{"diskarb-permission"};
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(std::ofstream(image).good());
    ASSERT_EQ(chown(image.c_str(), 4321, 4321), 0);
    BlockDevice disk;
    disk.id = disk.wholeDisk = "sda";
    EXPECT_FALSE(loopSetUpBy(4321, disk)) << "a disk that is no loop device";
    EXPECT_FALSE(loopSetUpBy(4321, loopOf(image))) << "loop7 holds no such image";
    EXPECT_FALSE(loopSetUpBy(4321, loopOf(image + " (deleted)")));
}

// How a disk leaves (and so which action an eject is asked as) is read from the device itself,
// without asking the desktop's disk service: a drive below a USB host controller is powered off.
TEST(Permission, EjectKindFollowsWhereTheDiskSits) {
    struct Case {
        const char* id;
        const char* wholeDisk;
        const char* devicePath;
        EjectKind expected;
    } cases[] = {
        {"loop3", "loop3", "/devices/virtual/block/loop3", EjectKind::detachLoop},
        {"sdb", "sdb",
         "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
         EjectKind::powerOff},
        {"sdb1", "sdb",
         "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/"
         "sdb1",
         EjectKind::powerOff},
        {"sda", "sda", "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
         EjectKind::ejectMedia},
        {"sr0", "sr0", "/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0",
         EjectKind::ejectMedia},
        {"nvme0n1", "nvme0n1", "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
         EjectKind::ejectMedia},
        // "usb" must be a whole part of the path, followed by the bus number only
        {"sdc", "sdc", "/devices/platform/usbhost-bridge/host2/target2:0:0/2:0:0:0/block/sdc",
         EjectKind::ejectMedia},
        {"sdd", "sdd", "/devices/platform/usb/host3/block/sdd", EjectKind::ejectMedia},
    };
    for (const Case& c : cases) {
        BlockDevice device;
        device.id = c.id;
        device.wholeDisk = c.wholeDisk;
        device.devicePath = c.devicePath;
        EXPECT_EQ(ejectKindOf(device), c.expected) << c.devicePath;
    }
}

} // namespace
} // namespace diskarb
