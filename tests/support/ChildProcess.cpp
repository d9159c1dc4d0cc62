// SPDX-License-Identifier: Apache-2.0
// ChildProcess: posix_spawn with the chosen environment and redirections; waitpid polled
// against a deadline.
#include <TestSupport/ChildProcess.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// This is the POSIX process environment, which is inherited as the base for the child.
extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
    // The child's environment is the parent's minus every variable that options.environment names,
    // followed by those overrides. This way each overridden name appears once.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        // The name is the text before the first '='. For an entry with no '=', find gives npos and
        // the whole entry counts as the name.
        if (!options.environment.contains(variable.substr(0, variable.find('='))))
            environment.push_back(variable);
    }
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);

    // The pointers point into the strings' own buffers. argv and environment must therefore stay
    // alive and unchanged until posix_spawn returns. The null entry ends each list.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (auto& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    };
    // This copy exists because posix_spawn takes non-const char pointers, and the const arguments
    // cannot supply them.
    std::vector<std::string> argv = arguments;
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> environmentPointers = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is always redirected and truncated. Standard output is redirected only when a
    // path is given, and otherwise is inherited.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.standardOutput.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // pid_ is assigned only when the spawn succeeds. signal, wait and the destructor all act only
    // when pid_ > 0.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argvPointers.data(),
                    environmentPointers.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// A child that was never reaped is killed and then waited for, so no zombie outlives the object.
ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

// Polls waitpid with WNOHANG every 5 ms until the deadline. The do-while checks at least once even
// with a zero timeout. The raw wait status is returned, and pid_ is cleared so neither the
// destructor nor a second wait touches the pid again. On timeout the child is left running.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string readFile(const std::string& path) {
    // A missing or unreadable file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool waitForLine(const std::string& path, const std::string& line,
                 std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // The leading newline lets the first line match like any other. A line must also end in a
        // newline to count, so half-written output does not match. For example, "listening\n"
        // becomes "\nlistening\n", which contains "\nlistening\n".
        std::string contents = "\n" + readFile(path);
        if (contents.find("\n" + line + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace testsupport
