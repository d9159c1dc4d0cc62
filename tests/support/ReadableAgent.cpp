// SPDX-License-Identifier: Apache-2.0
// A runnable copy of the authentication agent for tests acting as other users, and its start
// for the calling process (see the header).
#include <TestSupport/ReadableAgent.h>

#include <Linux/UnixSocket.h>

#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

// Copies the agent into folder/bin, and every regular .so file from the lib directory beside the
// agent's bin directory into folder/lib. It returns the copy's path, or "" only if the executable
// could not be copied. All other errors are collected in error and ignored.
std::string readableAgentCopy(const std::string& agent, const std::string& folder) {
    std::error_code error;
    fs::path source(agent), root(folder);
    // For example, an agent at /b/bin/agent gives /b, so libraries are taken from /b/lib.
    fs::path built = source.parent_path().parent_path();
    fs::create_directories(root / "bin", error);
    fs::create_directories(root / "lib", error);
    // Modes are set explicitly, because create_directories and copy_file leave them subject to the
    // umask and source modes.
    for (const fs::path& made : {root, root / "bin", root / "lib"})
        fs::permissions(made, fs::perms(0755), error);
    fs::path copy = root / "bin" / source.filename();
    if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error)) return "";
    fs::permissions(copy, fs::perms(0755), error);
    // With the error overload, a missing lib directory gives an empty range and the loop is
    // skipped.
    for (const auto& entry : fs::directory_iterator(built / "lib", error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".so") continue;
        fs::path library = root / "lib" / entry.path().filename();
        fs::copy_file(entry.path(), library, fs::copy_options::overwrite_existing, error);
        fs::permissions(library, fs::perms(0644), error);
    }
    return copy.string();
}

std::optional<RunningAgent> startAgentForThisProcess(const std::string& agentCopy,
                                                     const std::string& askpass) {
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) return std::nullopt;
    // The agent is started for this process, identified by its pid, its start time and its uid.
    auto start = linuxsys::processStartTime(::getpid());
    if (!start) return std::nullopt;
    std::string pid = std::to_string(::getpid()), uid = std::to_string(::getuid()),
                ticks = std::to_string(*start);
    pid_t agent = ::fork();
    // In the child, dup2 places the socket end at descriptor 3 without close-on-exec, so it
    // survives execl. If exec fails, the child exits with status 127.
    if (agent == 0) {
        ::dup2(control[1], 3);
        ::execl(agentCopy.c_str(), "authorization-agent", "--pid", pid.c_str(), "--start-time",
                ticks.c_str(), "--uid", uid.c_str(), "--askpass", askpass.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(control[1]);
    // Waits up to 20 s for the agent's first message; its content is not checked. If the agent
    // exits first, recv returns 0, and no agent is reported.
    pollfd registered = {control[0], POLLIN, 0};
    char message[64];
    if (agent < 0 || ::poll(&registered, 1, 20000) != 1 ||
        ::recv(control[0], message, sizeof message, 0) <= 0) {
        ::close(control[0]);
        return std::nullopt;
    }
    // The caller receives the agent's pid and this side of the socket pair, and owns both from
    // here on.
    return RunningAgent{agent, control[0]};
}

} // namespace testsupport
