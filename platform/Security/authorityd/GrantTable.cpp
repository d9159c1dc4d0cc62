// SPDX-License-Identifier: Apache-2.0
// The authority daemon's record of the rights it granted to client references.
#include "GrantTable.h"

namespace authorization {

// Records the rights granted to each reference, stamped with the time of the grant. grant first
// drops expired entries, then records the new right and trims the user's oldest grants beyond
// kGrantsPerUser. holds and left check the lifetime themselves, because expired entries stay until
// the next grant. drop forgets a whole reference at once.
void GrantTable::dropExpired(Clock::time_point now) {
    for (auto it = grants_.begin(); it != grants_.end();) {
        std::erase_if(it->second,
                      [&](const auto& entry) { return now - entry.second >= lifetime_; });
        it = it->second.empty() ? grants_.erase(it) : std::next(it);
    }
}

void GrantTable::grant(const ReferenceKey& key, const std::string& right, Clock::time_point now) {
    dropExpired(now);
    // Granting a right again renews its time stamp.
    grants_[key][right] = now;
    // The user's oldest grants go once the user holds more than the bound.
    for (;;) {
        size_t held = 0;
        const ReferenceKey* oldestKey = nullptr;
        const std::string* oldestRight = nullptr;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [k, rights] : grants_) {
            if (k.uid != key.uid) continue;
            held += rights.size();
            for (const auto& [name, when] : rights)
                if (when < oldest) {
                    oldest = when;
                    oldestKey = &k;
                    oldestRight = &name;
                }
        }
        // Each pass removes one oldest grant: a user with 1025 grants loses one and ends at 1024.
        if (held <= kGrantsPerUser || !oldestKey) return;
        // The key is copied because oldestKey points into the map that is about to change.
        ReferenceKey victim = *oldestKey;
        auto& rights = grants_[victim];
        rights.erase(*oldestRight);
        if (rights.empty()) grants_.erase(victim);
    }
}

bool GrantTable::holds(const ReferenceKey& key, const std::string& right,
                       Clock::time_point now) const {
    auto found = grants_.find(key);
    if (found == grants_.end()) return false;
    auto granted = found->second.find(right);
    // Checked here too, since only grant prunes expired entries.
    return granted != found->second.end() && now - granted->second < lifetime_;
}

GrantTable::Clock::duration GrantTable::left(const ReferenceKey& key, const std::string& right,
                                             Clock::time_point now) const {
    if (!holds(key, right, now)) return Clock::duration::zero();
    // With a five-minute lifetime and a grant made two minutes ago, this gives three minutes.
    return grants_.at(key).at(right) + lifetime_ - now;
}

void GrantTable::drop(const ReferenceKey& key) {
    grants_.erase(key);
}

size_t GrantTable::size() const {
    size_t count = 0;
    for (const auto& [key, rights] : grants_)
        count += rights.size();
    return count;
}

} // namespace authorization
