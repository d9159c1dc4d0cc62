// SPDX-License-Identifier: Apache-2.0
// ChildProcess: a program started for a test (argv and environment chosen, stderr to a file)
// and watched: signalled, waited for with a time limit, killed if still running at the end.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::map<std::string, std::string> environment; // added to, or replacing, ours
    std::string standardError = "/dev/null";        // file the child's stderr goes to
    std::string standardOutput = {};                // file for its stdout; empty: ours
};

class ChildProcess {
  public:
    // Starts `path` with exactly `arguments` as its argv (argv[0] included).
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; } // -1 once waited for
    void signal(int number) const;
    // The wait status once the child ends, or nothing if it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
};

std::string readFile(const std::string& path);

// Waits until the file holds a line equal to `line`; false after `timeout`.
bool waitForLine(const std::string& path, const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
