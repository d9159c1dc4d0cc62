// SPDX-License-Identifier: Apache-2.0
// Starting privileged tools through the Linux layer's child processes: the environment, the
// descriptors, a session of their own and the root directory set up in the child, an exec
// failure reported by the start itself. The daemon's umask (022, set once in main) is theirs.
#include "ToolLauncher.h"

#include <Linux/ChildProcess.h>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace authorization {
namespace {

// sudo's secure_path.
constexpr const char* kSecurePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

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
    linuxsys::ChildCommand invocation;
    invocation.arguments = {path};
    invocation.arguments.insert(invocation.arguments.end(), arguments.begin(), arguments.end());
    invocation.environment = toolEnvironment(requester, path, arguments);
    invocation.newSession = true;
    invocation.workingDirectory = "/";
    // Standard input and output one end of the socket pair (else /dev/null), standard error
    // /dev/null, nothing else of the daemon's; signals at their defaults (the daemon ignores
    // SIGPIPE, the tool must not inherit that).
    linuxsys::UniqueFd toolEnd;
    if (wantsPipe) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return launch;
        toolEnd.reset(pair[0]);
        launch.clientEnd.reset(pair[1]);
        invocation.descriptors = {{STDIN_FILENO, toolEnd.get()}, {STDOUT_FILENO, toolEnd.get()}};
    }
    std::optional<linuxsys::ChildProcess> child = linuxsys::ChildProcess::start(invocation);
    if (!child) {
        launch.clientEnd.reset();
        return launch;
    }
    launch.status = errAuthorizationSuccess;
    launch.pid = child->release(); // reaped by the daemon's loop
    return launch;
}

} // namespace authorization
