// Starting privileged tools: fork and exec with the descriptors and environment set up in the
// child, an exec failure reported back through a close-on-exec pipe.
#include "ToolLauncher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace authorization {
namespace {

// sudo's secure_path.
constexpr const char* kSecurePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Only async-signal-safe calls from here on: the child of fork.
[[noreturn]] void becomeTool(const char* path, char* const* argv, char* const* envp, int stdio,
                             int nullFd, int errorPipe) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL); // the daemon ignores SIGPIPE; the tool must not inherit that
    ::setsid();
    int error = 0;
    if (::dup2(stdio, STDIN_FILENO) < 0 || ::dup2(stdio, STDOUT_FILENO) < 0 ||
        ::dup2(nullFd, STDERR_FILENO) < 0 || ::chdir("/") != 0)
        error = errno;
    if (!error) {
        ::umask(022);
        // Everything above the three is closed at exec; the error pipe with it.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(path, argv, envp);
        error = errno;
    }
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::vector<std::string> toolEnvironment(const Requester& requester, const std::string& path,
                                         const std::vector<std::string>& arguments) {
    const passwd* root = ::getpwuid(0);
    std::string home = root && root->pw_dir ? root->pw_dir : "/root";
    std::string shell = root && root->pw_shell && *root->pw_shell ? root->pw_shell : "/bin/sh";
    const passwd* user = ::getpwuid(requester.uid);
    std::string command = path;
    for (const std::string& argument : arguments)
        command += " " + argument;
    std::vector<std::string> env = {
        std::string("PATH=") + kSecurePath,
        "HOME=" + home,
        "SHELL=" + shell,
        "LOGNAME=root",
        "USER=root",
        "SUDO_COMMAND=" + command,
        "SUDO_UID=" + std::to_string(requester.uid),
        "SUDO_GID=" + std::to_string(requester.gid),
    };
    if (user && user->pw_name) env.push_back(std::string("SUDO_USER=") + user->pw_name);
    return env;
}

Launch launchTool(const std::string& path, const std::vector<std::string>& arguments,
                  bool wantsPipe, const Requester& requester) {
    Launch launch;
    if (path.empty() || path[0] != '/') {
        launch.status = errAuthorizationToolEnvironmentError;
        return launch;
    }
    std::vector<std::string> env = toolEnvironment(requester, path, arguments);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    linuxsys::UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullFd) return launch;
    linuxsys::UniqueFd toolEnd;
    if (wantsPipe) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return launch;
        toolEnd.reset(pair[0]);
        launch.clientEnd.reset(pair[1]);
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return launch;
    linuxsys::UniqueFd readError(errorPipe[0]), writeError(errorPipe[1]);

    pid_t child = ::fork();
    if (child < 0) return launch;
    if (child == 0)
        becomeTool(path.c_str(), argv.data(), envp.data(), toolEnd ? toolEnd.get() : nullFd.get(),
                   nullFd.get(), writeError.get());
    writeError.reset();
    int error = 0;
    ssize_t got;
    while ((got = ::read(readError.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == sizeof error) {
        // It never became the tool: reaped here, not left to the daemon's loop.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        launch.clientEnd.reset();
        return launch;
    }
    launch.status = errAuthorizationSuccess;
    launch.pid = child;
    return launch;
}

} // namespace authorization
