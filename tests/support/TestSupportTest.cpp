// SPDX-License-Identifier: Apache-2.0
// The shared test support itself: a temporary directory goes with all it holds, a child's
// status and output are seen, and a loop device is detached only while it holds our image.
#include <TestSupport/TestSupport.h>

#include <Linux/UniqueFd.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
    fs::path kept;
    {
        TempDir dir{"support-test"};
        kept = dir.path();
        EXPECT_TRUE(fs::is_directory(kept));
        EXPECT_TRUE(fs::is_empty(kept));
        // rfind with position 0 can only match at the start, so a result of 0 means the filename
        // begins with the prefix.
        EXPECT_EQ(kept.filename().string().rfind("support-test-", 0), 0u) << kept;
        fs::create_directories(dir.path() / "a/b");
        std::ofstream(dir.file("a/b/file")) << "x";
        fs::create_symlink("/", dir.path() / "a/outside"); // followed by nothing
        TempDir other{"support-test"};
        EXPECT_NE(other.path(), kept);
    }
    // Leaving the scope ran both destructors, so the nested file, directories and link are gone
    // together.
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists("/etc")) << "a symlink inside is removed, not followed";
}

TEST(ChildProcess, GivesTheExitStatusAndTheOutputAndKillsWhatItLeft) {
    TempDir dir{"support-test"};
    // Designated initializers must follow ChildOptions' declaration order; $WHO shows the added
    // variable reached the child, and exit 3 shows its status comes back.
    ChildProcess shell("/bin/sh", {"sh", "-c", "echo out; echo err >&2; echo $WHO; exit 3"},
                       {.environment = {{"WHO", "me"}},
                        .standardError = dir.file("err"),
                        .standardOutput = dir.file("out")});
    ASSERT_TRUE(shell.started());
    auto status = shell.wait();
    ASSERT_TRUE(status.has_value());
    // wait gives the raw wait status, so the code is read through WIFEXITED and WEXITSTATUS.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
    EXPECT_EQ(readFile(dir.file("out")), "out\nme\n");
    EXPECT_EQ(readFile(dir.file("err")), "err\n");

    pid_t pid;
    {
        ChildProcess sleeper("/bin/sleep", {"sleep", "60"});
        ASSERT_TRUE(sleeper.started());
        pid = sleeper.pid();
        // A 20 ms limit against a 60 s sleep must give nothing and leave the child to the
        // destructor.
        EXPECT_FALSE(sleeper.wait(std::chrono::milliseconds(20)).has_value());
    }
    // Signal 0 only probes the pid; an unreaped zombie would still answer, so failure shows the
    // child was killed and reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped at the end";

    ChildProcess missing("/nonexistent/program", {"program"});
    if (missing.started()) { // posix_spawn may report the failed exec as exit status 127
        auto ended = missing.wait();
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(WEXITSTATUS(*ended), 127);
    }
}

// The device's backing inode, or 0 when it holds none.
ino_t backingInode(const std::string& device) {
    linuxsys::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    loop_info64 info = {};
    // A device that cannot be opened or queried, such as one with no backing file, gives 0.
    if (!fd || ::ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0) return 0;
    return info.lo_inode;
}

ino_t inodeOf(const std::string& path) {
    struct stat st = {};
    // 0 also stands for a path that cannot be stat'ed.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(LoopDevice, AttachesWithItsOptionsAndDetachesOnlyWhatItHolds) {
    SKIP_UNLESS_LOOP_DEVICES();
    TempDir dir{"support-loop"};
    std::string image = dir.file("a.img"), other = dir.file("b.img");
    // 4 << 20 is 4,194,304 bytes.
    ASSERT_TRUE(createImage(image, 4 << 20));
    ASSERT_TRUE(createImage(other, 4 << 20));
    EXPECT_EQ(fs::file_size(image), 4u << 20);

    std::string path;
    {
        LoopDevice loop(image, {.readOnly = true, .sectorSize = 4096});
        // A kernel that refuses these options makes the test skip with the object's reason rather
        // than fail.
        if (!loop.attached()) GTEST_SKIP() << loop.failure();
        path = loop.path();
        EXPECT_EQ("/dev/" + loop.name(), path);
        EXPECT_TRUE(loop.holdsImage());
        EXPECT_EQ(backingInode(path), inodeOf(image));
        std::ifstream ro("/sys/block/" + loop.name() + "/ro"),
            size("/sys/block/" + loop.name() + "/queue/logical_block_size");
        // Starting at -1 makes an unreadable sysfs file fail the comparisons below.
        int readOnly = -1, sector = -1;
        ro >> readOnly;
        size >> sector;
        EXPECT_EQ(readOnly, 1);
        EXPECT_EQ(sector, 4096);
    }
    // The destructor detached the device when the scope ended.
    EXPECT_NE(backingInode(path), inodeOf(image)) << "detached when it went";

    // Detached behind its back and taken by another image: the object leaves it alone.
    LoopDevice mine(image);
    ASSERT_TRUE(mine.attached()) << mine.failure();
    {
        linuxsys::UniqueFd device(::open(mine.path().c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(device.valid());
        // Clearing the device through our own descriptor detaches it without the object knowing.
        ASSERT_EQ(::ioctl(device.get(), LOOP_CLR_FD), 0);
    }
    // The kernel completes the detach once the last opener (udev's probe of the attach, say)
    // closes the device.
    for (int wait = 0; wait < 100 && mine.holdsImage(); ++wait)
        ::usleep(50 * 1000);
    // The loop above allows up to 100 polls of 50 ms, 5 s in all.
    EXPECT_FALSE(mine.holdsImage());
    linuxsys::UniqueFd backing(::open(other.c_str(), O_RDWR | O_CLOEXEC));
    linuxsys::UniqueFd device(::open(mine.path().c_str(), O_RDWR | O_CLOEXEC));
    loop_config config = {};
    config.fd = static_cast<__u32>(backing.get());
    // With only fd set, the other image is attached with default options; this fails if another
    // process bound the device first.
    if (::ioctl(device.get(), LOOP_CONFIGURE, &config) != 0)
        GTEST_SKIP() << "another process took " << mine.path() << " first";
    // Success here means the device no longer holds our image, while the binding made above must
    // survive, as checked next.
    EXPECT_TRUE(mine.detach());
    EXPECT_EQ(backingInode(mine.path()), inodeOf(other)) << "someone else's device stays";
    // Undoing our own attach leaves the device free after the test.
    EXPECT_EQ(::ioctl(device.get(), LOOP_CLR_FD), 0);
}

TEST(LoopDevice, ReportsWhyItCouldNotAttach) {
    LoopDevice loop("/nonexistent/image");
    EXPECT_FALSE(loop.attached());
    EXPECT_NE(loop.failure().find("/nonexistent/image"), std::string::npos) << loop.failure();
    EXPECT_TRUE(loop.path().empty());
    // A failed attach has nothing of ours to detach, so detach still reports success.
    EXPECT_TRUE(loop.detach());
}

} // namespace
