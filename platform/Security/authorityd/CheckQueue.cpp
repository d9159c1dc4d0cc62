// SPDX-License-Identifier: Apache-2.0
// The authority daemon's bounded, fair queue of polkit checks.
#include "CheckQueue.h"

#include <algorithm>

namespace authorization {

// Queues polkit checks per user and starts them within two bounds. submit gives each check a
// rising ticket, queues its start under the user and lets dispatch start what the bounds allow.
// finished frees a running check's place and dispatches again, or drops a check still waiting.
// users_, running_ and turn_ share one rule: a uid is in turn_ exactly when it has waiting checks.
// A start may call finished at once, so dispatch guards against running inside itself.
CheckQueue::Ticket CheckQueue::submit(uid_t uid, Start start) {
    Ticket ticket = next_++;
    User& user = users_[uid];
    // The user joins turn_ only when it had nothing waiting, so no uid appears in turn_ twice.
    if (user.waiting.empty()) turn_.push_back(uid);
    user.waiting.emplace_back(ticket, std::move(start));
    dispatch();
    return ticket;
}

void CheckQueue::finished(Ticket ticket) {
    if (auto found = running_.find(ticket); found != running_.end()) {
        uid_t uid = found->second;
        running_.erase(found);
        User& user = users_[uid];
        --user.inFlight;
        // The user's entry goes once nothing is waiting or running for it.
        if (user.inFlight == 0 && user.waiting.empty()) users_.erase(uid);
        dispatch();
        return;
    }
    for (auto it = users_.begin(); it != users_.end(); ++it) {
        auto& waiting = it->second.waiting;
        auto queued = std::find_if(waiting.begin(), waiting.end(),
                                   [&](const auto& entry) { return entry.first == ticket; });
        if (queued == waiting.end()) continue;
        waiting.erase(queued);
        if (waiting.empty()) {
            // Nothing waits any longer, so the user leaves turn_.
            std::erase(turn_, it->first);
            if (it->second.inFlight == 0) users_.erase(it);
        }
        return;
    }
}

void CheckQueue::dispatch() {
    // A start may finish its check at once and so come back here: the outer call goes on.
    if (dispatching_) return;
    dispatching_ = true;
    while (running_.size() < limits_.overall) {
        // The waiting user with the fewest checks out, the first in turn among equals.
        auto chosen = turn_.end();
        // Starting at perUser skips users already at the limit. With perUser 4, a user with 4
        // checks out is never chosen, and one with 1 out beats one with 2 out even when it comes
        // later in turn.
        size_t fewest = limits_.perUser;
        for (auto it = turn_.begin(); it != turn_.end(); ++it) {
            size_t out = users_[*it].inFlight;
            if (out < fewest) {
                fewest = out;
                chosen = it;
            }
        }
        if (chosen == turn_.end()) break;
        uid_t uid = *chosen;
        turn_.erase(chosen);
        User& user = users_[uid];
        auto [ticket, start] = std::move(user.waiting.front());
        user.waiting.pop_front();
        ++user.inFlight;
        running_[ticket] = uid;
        // Going to the back of turn_ serves users with equal counts round-robin.
        if (!user.waiting.empty()) turn_.push_back(uid);
        // The bookkeeping is done first, so a finished(ticket) called from within start finds the
        // ticket in running_.
        start(ticket);
    }
    dispatching_ = false;
}

size_t CheckQueue::inFlight(uid_t uid) const {
    auto found = users_.find(uid);
    return found == users_.end() ? 0 : found->second.inFlight;
}

size_t CheckQueue::waiting() const {
    size_t count = 0;
    for (const auto& [uid, user] : users_)
        count += user.waiting.size();
    return count;
}

} // namespace authorization
