// SPDX-License-Identifier: Apache-2.0
// The name of the directory a volume is mounted on: its label, else its UUID, else the disk's
// id; what no file name may hold made safe, and a label longer than a file name may be cut at
// a character's end with room left for the number a name already taken gets.
#include "DiskOperations.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

using diskarb::kLongestMountDirectoryName;
using diskarb::mountDirectoryName;

linuxsys::VolumeContents labelled(std::string label, std::string uuid = "1234-ABCD") {
    linuxsys::VolumeContents contents;
    contents.fsType = "ntfs";
    contents.label = std::move(label);
    contents.uuid = std::move(uuid);
    return contents;
}

TEST(MountPointName, LabelElseUuidElseIdWithNothingAFileNameCannotHold) {
    struct Case {
        linuxsys::VolumeContents contents;
        std::string name;
    } cases[] = {
        {labelled("STICK"), "STICK"},
        {labelled(""), "1234-ABCD"},
        {labelled("", ""), "loop7"},
        {labelled("a/b/c"), "a_b_c"},
        {labelled("."), "loop7"},
        {labelled(".."), "loop7"},
        {labelled("Fotos 2026 \xc3\xa9t\xc3\xa9"), "Fotos 2026 \xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mountDirectoryName(c.contents, "loop7"), c.name) << c.contents.label;
}

TEST(MountPointName, ALongLabelIsCutAtACharactersEndWithRoomForANumber) {
    static_assert(kLongestMountDirectoryName + 3 <= NAME_MAX, "a number up to 101 must fit");
    const std::string euro = "\xe2\x82\xac"; // three bytes in UTF-8
    std::string threeByteLabel;
    for (int i = 0; i < 128; ++i)
        threeByteLabel += euro; // NTFS's longest: 384 bytes
    struct Case {
        std::string label;
        std::string name;
    } cases[] = {
        {std::string(300, 'x'), std::string(kLongestMountDirectoryName, 'x')},
        {std::string(kLongestMountDirectoryName, 'y'),
         std::string(kLongestMountDirectoryName, 'y')},
        // 250 is not a multiple of 3: the character that does not fit whole is left out.
        {threeByteLabel, threeByteLabel.substr(0, kLongestMountDirectoryName / 3 * 3)},
        {"a" + threeByteLabel, ("a" + threeByteLabel).substr(0, 1 + 249 / 3 * 3)},
    };
    for (const Case& c : cases) {
        std::string name = mountDirectoryName(labelled(c.label), "loop7");
        EXPECT_EQ(name, c.name) << c.label.size() << " bytes";
        EXPECT_LE(name.size(), kLongestMountDirectoryName);
    }
}

} // namespace
