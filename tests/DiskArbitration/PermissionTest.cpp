// Who may act on which disk: a user may not detach loop images that are not theirs. (The
// owner of an image attached to a real loop device: LoopOwnershipTest.)
#include "Permission.h"

#include <TestSupport/TestSupport.h>

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

diskarb::BlockDevice loopOf(const std::string& image) {
    diskarb::BlockDevice device;
    device.id = device.wholeDisk = "loop7";
    device.backingFile = image;
    return device;
}

TEST(Permission, UsersActOnRemovableMediaAndOnTheirOwnLoopImages) {
    SKIP_UNLESS_ROOT("the image is given to another owner");
    testsupport::TempDir dir{"diskarb-permission"};
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(std::ofstream(image).good());
    ASSERT_EQ(chown(image.c_str(), 4321, 4321), 0);

    diskarb::BlockDevice disk;
    disk.id = disk.wholeDisk = "sda";
    diskarb::BlockDevice removable = disk;
    removable.removable = true;

    struct Case {
        const char* what;
        uid_t uid;
        diskarb::BlockDevice device;
        int expected;
    } cases[] = {
        {"root, a fixed disk", 0, disk, 0},
        {"a user, a fixed disk", 4321, disk, EPERM},
        {"a user, removable media", 4321, removable, 0},
        {"another user, that loop device", 1234, loopOf(image), EPERM},
        {"root, that loop device", 0, loopOf(image), 0},
        {"a user, a loop device whose image was deleted", 4321, loopOf(image + " (deleted)"),
         EPERM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskarb::mayAct(c.uid, c.device), c.expected) << c.what;
}

} // namespace
