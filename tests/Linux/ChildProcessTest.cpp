// SPDX-License-Identifier: Apache-2.0
// The one way the platform starts children: what a child starts with (signals, descriptors,
// environment, directory, session) whatever the parent holds, failures reported as errno, and
// bounded waits, ends and output reads.
#include <Linux/ChildProcess.h>
#include <Linux/UniqueFd.h>
#include <TestSupport/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using linuxsys::ChildCommand;
using linuxsys::ChildProcess;
using linuxsys::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

// Upper bound on every wait that is meant to end. A hung child then fails the test instead of
// hanging it.
constexpr int kBoundMs = 10000;

// The absolute /bin/sh needs no PATH search, and the script is passed as the single argument after
// -c.
ChildCommand shell(const std::string& script) {
    return ChildCommand{.arguments = {"/bin/sh", "-c", script}};
}

// The child's standard output (at most 4 KiB) once it ends; the test fails if it did not run.
std::string outputOf(const ChildCommand& invocation) {
    // Output beyond 4 KiB is cut at the buffer's size; the overflow flag is not checked here.
    char buffer[4096];
    auto run = linuxsys::runForOutput(invocation, buffer, sizeof buffer, kBoundMs);
    // errno is printed because a run that fails reports its cause only there.
    EXPECT_TRUE(run) << "errno " << errno;
    if (!run) return {};
    // A nonzero exit fails the test, but the captured output is still returned for comparison.
    EXPECT_TRUE(linuxsys::exitedWithZero(run->status)) << "status " << run->status;
    return std::string(buffer, run->length);
}

// Uses the steady clock, so changes to the wall clock cannot distort measured durations.
long elapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// O_CREAT is always added, with mode 0600, so a fresh path can be opened even read-only. A failed
// open gives an invalid UniqueFd.
UniqueFd openFile(const std::string& path, int flags) {
    return UniqueFd(::open(path.c_str(), flags | O_CREAT, 0600));
}

// Blocks SIGUSR1 and ignores SIGPIPE in this process while it lives, as a JVM's threads may.
class ParentSignals {
  public:
    // Blocks SIGUSR1 for this thread and ignores SIGPIPE, saving the previous mask and action.
    // Children started meanwhile must still show an empty mask and no ignored signals.
    ParentSignals() {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &saved_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
    }
    // Restores the action and the mask in the reverse order they were set.
    ~ParentSignals() {
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

  private:
    sigset_t saved_;
    struct sigaction savedPipe_;
};

} // namespace

TEST(ChildProcess, TheChildStartsCleanWhateverTheParentHolds) {
    testsupport::TempDir dir("child-process");
    ParentSignals signals;
    // Open without close-on-exec in the parent: no child may see it unless given it.
    UniqueFd leaked = openFile(dir.file("leaked"), O_RDONLY);
    ASSERT_TRUE(leaked.valid());
    // Both are close-on-exec. Their numbers a and b serve as both sources and child-side targets
    // in the cases below.
    UniqueFd first = openFile(dir.file("first"), O_RDONLY | O_CLOEXEC);
    UniqueFd second = openFile(dir.file("second"), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(first.valid() && second.valid());
    int a = first.get(), b = second.get();
    // $$ expands in the shell, and the trailing ":" keeps ls from being the script's last command,
    // so ls runs as a separate process. The listing then shows the shell's descriptors, not the
    // one ls opens on the directory.
    std::string fdList = "ls /proc/$$/fd; :"; // the shell's own, not ls's
    ::setenv("QV_CHILD_PROCESS_TEST", "inherited", 1);

    // An empty setUp leaves the command exactly as shell() built it.
    struct Case {
        const char* what;
        std::function<void(ChildCommand&)> setUp;
        std::string script;
        std::string expected;
    } cases[] = {
        {"an empty mask and default dispositions",
         {},
         "exec grep -E '^Sig(Blk|Ign)' /proc/self/status",
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
        {"only the standard descriptors", {}, fdList, "0\n1\n2\n"},
        {"a descriptor given above a gap the parent had open",
         [&](ChildCommand& s) {
             // The target number sits just above the one leaked holds open without close-on-exec.
             // If leaked is 3, child descriptor 4 gets first's file and the child lists 0, 1, 2
             // and 4, but never 3.
             s.descriptors = {{leaked.get() + 1, a}};
         },
         fdList, "0\n1\n2\n" + std::to_string(leaked.get() + 1) + "\n"},
        {"descriptors given crosswise keep their sources",
         [&](ChildCommand& s) {
             // A swap: child descriptor a comes from b and b from a. Output "second" then "first"
             // shows each target got its source before either number was overwritten.
             s.descriptors = {{a, b}, {b, a}};
         },
         "basename $(readlink /proc/$$/fd/" + std::to_string(a) +
             "); basename $(readlink /proc/$$/fd/" + std::to_string(b) + ")",
         "second\nfirst\n"},
        {"standard input from /dev/null", {}, "readlink /proc/$$/fd/0; cat", "/dev/null\n"},
        {"the caller's environment", {}, "echo \"$QV_CHILD_PROCESS_TEST\"", "inherited\n"},
        {"an environment given replaces it",
         [](ChildCommand& s) { s.environment = std::vector<std::string>{"ONLY=this"}; },
         "echo \"$ONLY ${QV_CHILD_PROCESS_TEST-unset}\"", "this unset\n"},
        {"a working directory", [](ChildCommand& s) { s.workingDirectory = "/"; }, "pwd", "/\n"},
        {"a new session", [](ChildCommand& s) { s.newSession = true; },
         "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader", "leader\n"},
        {"a program looked up in PATH",
         [](ChildCommand& s) {
             // The arguments replace the shell command, so the empty script is unused. echo is
             // found only through the PATH search.
             s.arguments = {"echo", "found"};
             s.searchPath = true;
         },
         "", "found\n"},
    };
    // Each case starts from a fresh command, so one case's setUp cannot carry into the next.
    for (const Case& c : cases) {
        ChildCommand invocation = shell(c.script);
        if (c.setUp) c.setUp(invocation);
        EXPECT_EQ(outputOf(invocation), c.expected) << c.what;
    }
    ::unsetenv("QV_CHILD_PROCESS_TEST");

    // The parent's own signals are as they were.
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // Checked after all the children ran: starting them left the parent's blocked SIGUSR1 and
    // ignored SIGPIPE as they were.
    EXPECT_TRUE(sigismember(&mask, SIGUSR1));
    struct sigaction pipeAction;
    ::sigaction(SIGPIPE, nullptr, &pipeAction);
    EXPECT_EQ(pipeAction.sa_handler, SIG_IGN);
}

TEST(ChildProcess, NothingTheChildPrintsReachesTheParentsStreams) {
    int outPipe[2], errPipe[2];
    // Nonblocking, so an empty pipe reads as -1 at the end instead of blocking the test.
    ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]), errRead(errPipe[0]), errWrite(errPipe[1]);
    UniqueFd savedOut(::dup(STDOUT_FILENO)), savedErr(::dup(STDERR_FILENO));
    // Flushes buffered output first, so none of the test's own output ends up in the pipe.
    std::fflush(stdout);
    ::dup2(outWrite.get(), STDOUT_FILENO);
    ::dup2(errWrite.get(), STDERR_FILENO);
    // With an inherited standard input, cat could wait forever; from /dev/null it ends at once,
    // and the bounded wait then succeeds.
    auto child = ChildProcess::start(shell("echo out; echo err >&2; cat; echo after-cat >&2"));
    std::optional<int> status;
    // Waiting happens before the streams are restored, but every ASSERT comes after, so failure
    // messages reach the real stdout and stderr.
    if (child) status = child->wait(kBoundMs);
    ::dup2(savedOut.get(), STDOUT_FILENO);
    ::dup2(savedErr.get(), STDERR_FILENO);
    ASSERT_TRUE(child.has_value()) << "errno " << errno;
    ASSERT_TRUE(status) << "the child waited on an inherited standard input";
    EXPECT_TRUE(linuxsys::exitedWithZero(*status));
    char byte;
    // With the write end still open, an empty pipe gives -1; a return of 1 would mean the child
    // wrote a byte.
    EXPECT_EQ(::read(outRead.get(), &byte, 1), -1) << "the child wrote to the parent's stdout";
    EXPECT_EQ(::read(errRead.get(), &byte, 1), -1) << "the child wrote to the parent's stderr";
}

TEST(ChildProcess, FailuresToStartAreTheCallersErrno) {
    testsupport::TempDir dir("child-process");
    std::string plain = dir.file("not-executable");
    UniqueFd made = openFile(plain, O_WRONLY | O_CLOEXEC);
    // Descriptor 1000 serves as the closed parent descriptor, and the next line asserts it really
    // is closed.
    int closed = 1000;
    ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
    struct Case {
        const char* what;
        ChildCommand invocation;
        int error;
    } cases[] = {
        {"a missing program", ChildCommand{.arguments = {"/nonexistent/program"}}, ENOENT},
        {"a relative name without PATH search", ChildCommand{.arguments = {"sh", "-c", "true"}},
         ENOENT},
        {"a missing program in PATH",
         ChildCommand{.arguments = {"qv-no-such-program"}, .searchPath = true}, ENOENT},
        {"a file that is not executable", ChildCommand{.arguments = {plain}}, EACCES},
        {"no arguments", ChildCommand{}, EINVAL},
        {"a child descriptor given twice",
         ChildCommand{.arguments = {"/bin/true"}, .descriptors = {{5, 0}, {5, 1}}}, EINVAL},
        {"a parent descriptor that is closed",
         ChildCommand{.arguments = {"/bin/true"}, .descriptors = {{3, closed}}}, EBADF},
        {"a missing working directory",
         ChildCommand{.arguments = {"/bin/true"}, .workingDirectory = "/nonexistent/dir"}, ENOENT},
    };
    // A relative name without PATH search fails with ENOENT even though sh exists. Empty arguments
    // and a child descriptor given twice give EINVAL, and a closed source gives EBADF. In every
    // case the error must arrive in the caller's errno.
    for (const Case& c : cases) {
        // Reset so each case's errno comes from its own start.
        errno = 0;
        auto child = ChildProcess::start(c.invocation);
        EXPECT_FALSE(child.has_value()) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
}

TEST(ChildProcess, WaitsAreBoundedAndEndingKills) {
    auto child = ChildProcess::start(ChildCommand{.arguments = {"/bin/sleep", "30"}});
    ASSERT_TRUE(child);
    auto started = Clock::now();
    // The wait must fail with ETIMEDOUT only after at least 200 ms, while the child remains owned.
    EXPECT_FALSE(child->wait(200));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(elapsedMs(started), 200);
    EXPECT_TRUE(child->owned());
    started = Clock::now();
    // sleep 30 outlives the 100 ms grace, so end() must finish it with SIGKILL well within 5 s.
    // Afterwards the child is no longer owned, and waiting on it gives ECHILD.
    auto status = child->end(100);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    EXPECT_LT(elapsedMs(started), 5000);
    EXPECT_FALSE(child->owned());
    EXPECT_FALSE(child->wait(0));
    EXPECT_EQ(errno, ECHILD);

    // A child that ends within the grace is not killed, and its exit status is kept.
    auto quick = ChildProcess::start(shell("exit 3"));
    ASSERT_TRUE(quick);
    // The child exits within the grace, so end() returns its real exit status rather than a kill.
    status = quick->end(kBoundMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;

    // Dropped while it runs: killed and reaped, no zombie left.
    pid_t pid;
    {
        auto dropped = ChildProcess::start(ChildCommand{.arguments = {"/bin/sleep", "30"}});
        ASSERT_TRUE(dropped);
        pid = dropped->pid();
        // After the move only `moved` owns the child. When it leaves the scope, the child must be
        // killed and reaped.
        ChildProcess moved = std::move(*dropped);
        EXPECT_FALSE(dropped->owned());
        EXPECT_EQ(moved.pid(), pid);
    }
    // ECHILD from waitpid means no unreaped child with that pid remains, so no zombie.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Released: the caller's to reap, still running.
    auto released = ChildProcess::start(ChildCommand{.arguments = {"/bin/sleep", "30"}});
    ASSERT_TRUE(released);
    // release() gives up ownership without waiting, so the child must still be running. The test
    // then kills and reaps it itself.
    pid = released->release();
    EXPECT_FALSE(released->owned());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST(ChildProcess, OutputIsReadWithinItsSizeAndDeadline) {
    // The 16-byte cases cover exact fit, then overflow: 1,000,000 bytes must leave only the first
    // 16 'x' with overflowed set, and the run must still complete. They also cover no output, a
    // child killed at its deadline, and a child that closes its output but keeps running. In the
    // last case, end of output does not count as the child's end.
    struct Case {
        const char* what;
        std::string script;
        size_t size;
        int timeoutMs;
        bool ran; // false: killed at the deadline, ETIMEDOUT
        std::string output;
        bool overflowed;
    } cases[] = {
        {"exactly the buffer", "printf 0123456789abcdef", 16, kBoundMs, true, "0123456789abcdef",
         false},
        {"more than the buffer", "head -c 1000000 /dev/zero | tr '\\0' x; printf tail", 16,
         kBoundMs, true, std::string(16, 'x'), true},
        {"no output", "exit 4", 16, kBoundMs, true, "", false},
        {"a child that never ends", "printf partial; exec sleep 30", 16, 300, false, "partial",
         false},
        {"a child that closes its output and stays", "exec >&-; exec sleep 30", 16, 300, false, "",
         false},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.size);
        auto started = Clock::now();
        errno = 0;
        auto run =
            linuxsys::runForOutput(shell(c.script), buffer.data(), buffer.size(), c.timeoutMs);
        // Every run, including those that time out, must return within its timeout plus 5 s.
        EXPECT_LT(elapsedMs(started), c.timeoutMs + 5000) << c.what;
        if (!c.ran) {
            EXPECT_FALSE(run) << c.what;
            EXPECT_EQ(errno, ETIMEDOUT) << c.what;
            EXPECT_GE(elapsedMs(started), c.timeoutMs) << c.what;
            // Only the expected prefix is compared, since a failed run reports no length.
            EXPECT_EQ(std::string(buffer.data(), c.output.size()), c.output) << c.what;
            continue;
        }
        ASSERT_TRUE(run) << c.what << ": errno " << errno;
        EXPECT_EQ(std::string(buffer.data(), run->length), c.output) << c.what;
        EXPECT_EQ(run->overflowed, c.overflowed) << c.what;
    }
    char buffer[8];
    // A nonzero exit still counts as a run, with the status passed back. Only a start failure,
    // such as a missing program, returns nothing, with errno set.
    auto run = linuxsys::runForOutput(shell("exit 4"), buffer, sizeof buffer, kBoundMs);
    ASSERT_TRUE(run);
    EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 4);
    EXPECT_FALSE(linuxsys::runForOutput(ChildCommand{.arguments = {"/nonexistent/program"}}, buffer,
                                        8, kBoundMs));
    EXPECT_EQ(errno, ENOENT);
}
