// Which polkit actions a disk request is asked as (the desktop disk service's own, chosen by
// its rules), and whose loop image a loop device holds. (Polkit's answers to them, on a real
// polkitd: DesktopDisksTest.)
#include "Permission.h"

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

} // namespace
} // namespace diskarb
