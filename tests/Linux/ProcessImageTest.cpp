// SPDX-License-Identifier: Apache-2.0
// Another process's executable as the kernel records it, given only while the pid is still the
// process that started at the given time.
#include <Linux/ChildProcess.h>
#include <Linux/ProcessImage.h>
#include <Linux/UnixSocket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? resolved : "";
}

TEST(ProcessExecutable, IsTheProgramTheProcessRuns) {
    auto start = linuxsys::processStartTime(::getpid());
    ASSERT_TRUE(start);
    EXPECT_EQ(linuxsys::executablePath(::getpid(), *start), linuxsys::executablePath());

    // A child whose arguments claim another program: the executable is the one it runs.
    linuxsys::ChildCommand command;
    command.arguments = {"/bin/sleep", "30"};
    auto child = linuxsys::ChildProcess::start(command);
    ASSERT_TRUE(child);
    auto childStart = linuxsys::processStartTime(child->pid());
    ASSERT_TRUE(childStart);
    EXPECT_EQ(linuxsys::executablePath(child->pid(), *childStart), realPath("/bin/sleep"));
    child->end(0);
}

TEST(ProcessExecutable, IsNotGivenForAnotherProcessOrNone) {
    auto start = linuxsys::processStartTime(::getpid());
    ASSERT_TRUE(start);
    linuxsys::ChildCommand command;
    command.arguments = {"/bin/true"};
    auto child = linuxsys::ChildProcess::start(command);
    ASSERT_TRUE(child);
    auto childStart = linuxsys::processStartTime(child->pid());
    pid_t gone = child->pid();
    child->wait(10000);

    struct Case {
        const char* what;
        pid_t pid;
        uint64_t startTime;
    };
    const Case cases[] = {
        {"a pid now another process's (another start time)", ::getpid(), *start + 1},
        {"a process that ended and was reaped", gone, childStart.value_or(0)},
        {"pid 0", 0, 0},
        {"a negative pid", -1, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(linuxsys::executablePath(c.pid, c.startTime)) << c.what;
        EXPECT_EQ(errno, ESRCH) << c.what;
    }
}

} // namespace

// What the administrator installed, reached through links: every link on the way must be root's
// in folders only root may change, as every folder and the file itself must.
TEST(InstalledByRoot, FollowsOnlyLinksRootMade) {
    char folder[] = "/tmp/installed-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    std::string link = std::string(folder) + "/env";
    ASSERT_EQ(::symlink("/usr/bin/env", link.c_str()), 0);
    struct Case {
        std::string path;
        bool followingLinks, withoutLinks;
    } cases[] = {
        {"/usr/bin/env", true, true},
        {"/usr/bin/../bin/./env", true, true},
        {realPath("/bin/sh"), true, true},
        {"/bin/sh", true, realPath("/bin/sh") == "/bin/sh"},
        {link, false, false}, // a link in a folder everyone may write to
        {"usr/bin/env", false, false},
        {"/usr/bin/no-such-program", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linuxsys::installedByRootFollowingLinks(c.path), c.followingLinks) << c.path;
        EXPECT_EQ(linuxsys::installedByRoot(c.path), c.withoutLinks) << c.path;
    }
    ::unlink(link.c_str());
    ::rmdir(folder);
}
