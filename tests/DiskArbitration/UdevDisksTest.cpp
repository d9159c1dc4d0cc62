// SPDX-License-Identifier: Apache-2.0
// The daemon where udevd runs (tests/DiskArbitration/udev-fixture starts one when none runs):
// it lists a loop device with the values udev's rules give it, not what it would read itself,
// and leaves a device out while a rule hints it ignored.
#include "DaemonTestSupport.h"

#include <Linux/UdevDevices.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace diskarbtest {
namespace {

namespace fs = std::filesystem;

// A rule file of this run in udev's runtime rules directory, removed when the object goes
// (udev reloads its rules then too).
class RunRules {
  public:
    RunRules()
        : path_("/run/udev/rules.d/99-quintaver-test-" + std::to_string(getpid()) + ".rules") {}
    ~RunRules() {
        fs::remove(path_);
        reload();
    }
    bool write(const std::string& rules) {
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream(path_) << rules;
        return reload();
    }
    static bool reload() { return std::system("udevadm control --reload") == 0; }

  private:
    std::string path_;
};

// Has udev run its rules on the device again and waits until it has.
bool triggerChange(const std::string& devicePath) {
    std::string command = "udevadm trigger --action=change --settle '" + devicePath +
                          "' >/dev/null 2>&1 && udevadm settle --timeout=10";
    return std::system(command.c_str()) == 0;
}

std::string listed(const fs::path& dir, const std::string& socket) {
    std::string out = (dir / "list.out").string();
    testsupport::ChildProcess list(
        DISKARB, {"diskarb", "list"},
        {.environment = {{"QUINTAVER_DISKARB_SOCKET", socket}}, .standardOutput = out});
    if (!list.wait(5s)) return "diskarb list hangs";
    return testsupport::readFile(out);
}

TEST(UdevDisks, ListedWithUdevsValuesAndLeftOutWhenIgnored) {
    SKIP_UNLESS_ROOT("attaches loop devices and writes udev rules");
    SKIP_UNLESS_LOOP_DEVICES();
    if (std::string missing = testsupport::readFile(UDEV_FIXTURE_STATE "/missing");
        !missing.empty())
        GTEST_SKIP() << missing;
    if (!linuxsys::udevRunning()) GTEST_SKIP() << "udevd does not run (the udev fixture starts it)";

    testsupport::TempDir dir("udev-disks");
    std::string image = dir.file("image");
    std::string uuid = freshUuid();
    ASSERT_EQ(makeExt4Image(image, uuid), "");
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.attached()) << loop.failure();
    std::string disk = loop.name();

    // udev's label for the device is not the file system's: what the daemon lists is udev's.
    RunRules rules;
    std::string match = "SUBSYSTEM==\"block\", KERNEL==\"" + disk + "\", ";
    ASSERT_TRUE(rules.write(match + "ENV{ID_FS_LABEL_ENC}=\"fromudev\"\n"));
    ASSERT_TRUE(triggerChange(loop.path()));
    auto known = linuxsys::udevDevice("block", disk);
    ASSERT_TRUE(known);
    ASSERT_EQ(known->properties["ID_FS_UUID"], uuid) << "udev's rules do not probe loop devices";

    TestDaemon daemon(dir.path());
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    EXPECT_NE(daemon.log().find("devices from udev"), std::string::npos) << daemon.log();
    std::string list = listed(dir.path(), daemon.socket());
    EXPECT_NE(list.find("disk " + disk), std::string::npos) << list;
    EXPECT_NE(list.find("fs=ext4   name=\"fromudev\""), std::string::npos) << list;
    EXPECT_NE(
        statusText(daemon.socket()).find("disk " + disk + " mountpoint= fstype=ext4 uuid=" + uuid),
        std::string::npos);

    // Hinted ignored: gone for the clients, as a disk unplugged; the hint withdrawn, back.
    Watcher watcher(daemon.socket());
    ASSERT_TRUE(watcher.connected());
    ASSERT_TRUE(watcher.waitFor("complete", 5s));
    ASSERT_TRUE(rules.write(match + "ENV{UDISKS_IGNORE}=\"1\"\n"));
    ASSERT_TRUE(triggerChange(loop.path()));
    EXPECT_TRUE(watcher.waitFor("ejected " + disk, 10s));
    EXPECT_EQ(statusText(daemon.socket()).find("disk " + disk + " "), std::string::npos);
    EXPECT_EQ(listed(dir.path(), daemon.socket()).find("disk " + disk + " "), std::string::npos);

    ASSERT_TRUE(rules.write(match + "ENV{UDISKS_IGNORE}=\"0\"\n"));
    ASSERT_TRUE(triggerChange(loop.path()));
    EXPECT_TRUE(watcher.waitFor("appeared " + disk + " at ''", 10s));
}

} // namespace
} // namespace diskarbtest
