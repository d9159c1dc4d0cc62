// SPDX-License-Identifier: Apache-2.0
// What the authority daemon granted to which client reference, so that the reference's forms
// and tool starts are never decided a second time. A reference is named by its process (pid
// and start time, so a pid used again is another process), the process's user, and the
// number the process gave it. A grant lasts the credential lifetime; each user holds at most
// kGrantsPerUser of them (making another drops that user's oldest).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace authorization {

struct ReferenceKey {
    pid_t pid = 0;
    uint64_t startTime = 0;
    uid_t uid = 0;
    uint64_t reference = 0;
    auto operator<=>(const ReferenceKey&) const = default;
};

class GrantTable {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kGrantsPerUser = 1024;

    explicit GrantTable(Clock::duration lifetime) : lifetime_(lifetime) {}

    void grant(const ReferenceKey& key, const std::string& right, Clock::time_point now);
    bool holds(const ReferenceKey& key, const std::string& right, Clock::time_point now) const;
    // How long the grant lasts from now; zero when the right is not held.
    Clock::duration left(const ReferenceKey& key, const std::string& right,
                         Clock::time_point now) const;
    // Forgets everything granted to the reference.
    void drop(const ReferenceKey& key);
    size_t size() const;

  private:
    void dropExpired(Clock::time_point now);
    Clock::duration lifetime_;
    std::map<ReferenceKey, std::map<std::string, Clock::time_point>> grants_;
};

} // namespace authorization
