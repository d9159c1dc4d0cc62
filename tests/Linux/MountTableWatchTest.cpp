// SPDX-License-Identifier: Apache-2.0
// The process-wide mount table: kept while nothing changes, read again after a mount or an
// unmount, also one made by a forked child that looked at the table itself.
#include <Linux/MountInfo.h>

#include <TestSupport/TempDir.h>
#include <TestSupport/TestSupport.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool hasMountAt(const linuxsys::MountTable& table, const std::string& mountPoint) {
    for (const auto& entry : table.entries)
        if (entry.mountPoint == mountPoint) return true;
    return false;
}

TEST(MountTableWatch, AnUnchangedTableIsSharedAndAChangeIsReadAgain) {
    SKIP_UNLESS_ROOT("mounts a tmpfs");
    testsupport::TempDir dir("mount-watch");
    std::string point = dir.path().string();

    auto before = linuxsys::currentMountTable();
    ASSERT_TRUE(before);
    EXPECT_EQ(linuxsys::currentMountTable(), before);

    ASSERT_EQ(::mount("quintaver-watch", point.c_str(), "tmpfs", 0, nullptr), 0);
    auto mounted = linuxsys::currentMountTable();
    ASSERT_TRUE(mounted);
    EXPECT_GT(mounted->generation, before->generation);
    EXPECT_TRUE(hasMountAt(*mounted, point));

    ASSERT_EQ(::umount(point.c_str()), 0);
    auto unmounted = linuxsys::currentMountTable();
    ASSERT_TRUE(unmounted);
    EXPECT_FALSE(hasMountAt(*unmounted, point));
}

// A forked child shares the parent's open files: had it polled the parent's descriptor, the
// change it saw would be lost to the parent.
TEST(MountTableWatch, AChildsLookDoesNotHideAChangeFromTheParent) {
    SKIP_UNLESS_ROOT("mounts a tmpfs");
    testsupport::TempDir dir("mount-watch");
    std::string point = dir.path().string();
    ASSERT_TRUE(linuxsys::currentMountTable());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = ::mount("quintaver-watch", point.c_str(), "tmpfs", 0, nullptr) == 0;
        auto seen = linuxsys::currentMountTable();
        ::_exit(ok && seen && hasMountAt(*seen, point) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto after = linuxsys::currentMountTable();
    ASSERT_TRUE(after);
    EXPECT_TRUE(hasMountAt(*after, point));
    ::umount(point.c_str());
}

} // namespace
