// SPDX-License-Identifier: Apache-2.0
// What the daemon makes of udev's properties of a device: the file system udev's probe found,
// as the volume probe would give it, and the desktop's hints.
#include "DeviceFacts.h"

#include <gtest/gtest.h>

namespace {

using Properties = std::map<std::string, std::string>;

// Each case feeds a udev property map to factsFromUdevProperties and expects the facts it lists.
// Where both exist, the encoded value wins over the plain one: ID_FS_LABEL_ENC
// "My\\x20Disk\\xc3\\xa9" gives "My Disk" followed by the raw bytes c3 a9, not the plain
// "My_Disk_". A partition's entry type is taken over its table's type.
TEST(DeviceFacts, UdevPropertiesGiveContentsAndHints) {
    struct Case {
        const char* what;
        Properties properties;
        // Filled in brace order: contents as {fsType, uuid, label, partitioning}, then hints as
        // {ignore, system, notSystem, autoMount}. An empty {} expects empty strings and false
        // flags.
        diskarb::DeviceFacts expected;
    } cases[] = {
        {"nothing known yet", {}, {}},
        {"a file system",
         {{"ID_FS_TYPE", "ext4"}, {"ID_FS_UUID", "3f0c2a52"}, {"ID_FS_LABEL", "data"}},
         {{"ext4", "3f0c2a52", "data", ""}, {}}},
        // The plain values have spaces and other bytes replaced; the encoded ones are the
        // file system's own, as the probe reads them.
        {"a label with a space and a non-ASCII byte",
         {{"ID_FS_TYPE", "vfat"},
          {"ID_FS_LABEL", "My_Disk_"},
          {"ID_FS_LABEL_ENC", "My\\x20Disk\\xc3\\xa9"},
          {"ID_FS_UUID", "AB12-CD34"},
          {"ID_FS_UUID_ENC", "AB12-CD34"}},
         {{"vfat", "AB12-CD34", "My Disk\xc3\xa9", ""}, {}}},
        {"an escape cut short stays as written",
         {{"ID_FS_LABEL_ENC", "end\\x2"}},
         {{"", "", "end\\x2", ""}, {}}},
        {"a partition's type before its table's",
         {{"ID_PART_ENTRY_TYPE", "0x83"}, {"ID_PART_TABLE_TYPE", "dos"}},
         {{"", "", "", "0x83"}, {}}},
        {"a whole disk's partition scheme",
         {{"ID_PART_TABLE_TYPE", "gpt"}},
         {{"", "", "", "gpt"}, {}}},
        {"ignored", {{"UDISKS_IGNORE", "1"}}, {{}, {true, false, false, ""}}},
        {"a hint withdrawn by a later rule", {{"UDISKS_IGNORE", "0"}}, {}},
        {"a system disk", {{"UDISKS_SYSTEM", "1"}}, {{}, {false, true, false, ""}}},
        {"said to be no system disk", {{"UDISKS_SYSTEM", "0"}}, {{}, {false, false, true, ""}}},
        {"only \"1\" sets a hint", {{"UDISKS_IGNORE", "yes"}, {"UDISKS_SYSTEM", "true"}}, {}},
        {"auto-mount kept as given", {{"UDISKS_AUTO", "0"}}, {{}, {false, false, false, "0"}}},
        {"a value longer than any file system's is cut",
         {{"ID_FS_LABEL", std::string(1000, 'x')}},
         {{"", "", std::string(linuxsys::kMaxVolumeValue, 'x'), ""}, {}}},
    };
    // Each field is checked on its own and tagged with the case's description, so one wrong field
    // names both the case and the field.
    for (const Case& c : cases) {
        diskarb::DeviceFacts facts = diskarb::factsFromUdevProperties(c.properties);
        EXPECT_EQ(facts.contents.fsType, c.expected.contents.fsType) << c.what;
        EXPECT_EQ(facts.contents.uuid, c.expected.contents.uuid) << c.what;
        EXPECT_EQ(facts.contents.label, c.expected.contents.label) << c.what;
        EXPECT_EQ(facts.contents.partitioning, c.expected.contents.partitioning) << c.what;
        EXPECT_EQ(facts.hints.ignore, c.expected.hints.ignore) << c.what;
        EXPECT_EQ(facts.hints.system, c.expected.hints.system) << c.what;
        // notSystem is separate from system: UDISKS_SYSTEM "0" sets notSystem, while any value
        // other than "1" or "0" sets neither.
        EXPECT_EQ(facts.hints.notSystem, c.expected.hints.notSystem) << c.what;
        // autoMount stays the string udev gave ("0" stays "0"), not a flag.
        EXPECT_EQ(facts.hints.autoMount, c.expected.hints.autoMount) << c.what;
    }
}

} // namespace
