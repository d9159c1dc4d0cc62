// SPDX-License-Identifier: Apache-2.0
// The polkit checks the authority daemon has out at once, bounded so that no user can starve
// another or flood polkitd: at most perUser of one user's checks are in flight and at most
// overall of all users', the rest wait in the order they came; a free place goes to the
// waiting user with the fewest checks out (the first in turn among equals). A user's waiting checks
// are bounded already by the connections that user may hold (one request a connection).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <sys/types.h>

namespace authorization {

class CheckQueue {
  public:
    using Ticket = uint64_t;
    struct Limits {
        size_t perUser = 4;
        size_t overall = 32;
    };

    CheckQueue() = default;
    // Tickets are numbered from first on (two queues of one daemon give tickets apart).
    explicit CheckQueue(Limits limits, Ticket first = 1) : limits_(limits), next_(first) {}

    // start runs with the check's ticket once the check may go out: at once, or later from
    // within finished(). The owner calls finished(ticket) when the check's answer is in (or it
    // gave up on it), from within start too. The ticket is never 0.
    using Start = std::function<void(Ticket)>;
    Ticket submit(uid_t uid, Start start);
    // The check is over: a check in flight frees its place; a waiting one is dropped unstarted.
    // Unknown tickets are ignored.
    void finished(Ticket ticket);

    size_t inFlight() const { return running_.size(); }
    size_t inFlight(uid_t uid) const;
    size_t waiting() const;

  private:
    struct User {
        std::deque<std::pair<Ticket, Start>> waiting;
        size_t inFlight = 0;
    };
    void dispatch();

    Limits limits_{};
    std::map<uid_t, User> users_;
    std::map<Ticket, uid_t> running_;
    std::deque<uid_t> turn_; // users with waiting checks, in the order they are served
    Ticket next_ = 1;
    bool dispatching_ = false;
};

} // namespace authorization
