// SPDX-License-Identifier: Apache-2.0
// The external forms the authority daemon holds: 32 random bytes each, bound to the user who
// made it and the rights it carries, for as long as the rights' credential lasts. A form is
// found only by comparing all 32 bytes in constant time, and only for its own user.
#pragma once
#include "AuthorityMessages.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace authorization {

class FormTable {
  public:
    using Clock = std::chrono::steady_clock;
    // Most forms one user may hold; making another drops that user's oldest.
    static constexpr size_t kFormsPerUser = kMaxForms;

    explicit FormTable(Clock::duration lifetime) : lifetime_(lifetime) {}

    // A new form for uid carrying rights; false (errno set) when no random bytes could be had.
    bool make(uid_t uid, std::vector<std::string> rights, Form& out, Clock::time_point now);

    // The rights of form when it is uid's and still lasts; nullptr otherwise (an unknown,
    // altered or expired form, or another user's).
    const std::vector<std::string>* redeem(const Form& form, uid_t uid, Clock::time_point now);

    // Drops form when uid made it; a form of another user stays. How many went (0 or 1).
    size_t drop(const Form& form, uid_t uid);

    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        Form form;
        uid_t uid;
        std::vector<std::string> rights;
        Clock::time_point made;
    };
    void dropExpired(Clock::time_point now);

    Clock::duration lifetime_;
    std::vector<Entry> entries_; // oldest first
};

// Whether two forms hold the same 32 bytes, in a time that does not depend on where they differ.
bool sameForm(const Form& a, const Form& b);

} // namespace authorization
