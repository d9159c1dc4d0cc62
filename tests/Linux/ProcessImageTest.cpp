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
