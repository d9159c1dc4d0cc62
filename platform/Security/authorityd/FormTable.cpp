// SPDX-License-Identifier: Apache-2.0
// The authority daemon's external forms: made from the kernel's random bytes, compared in
// constant time.
#include "FormTable.h"

#include <algorithm>
#include <sys/random.h>

namespace authorization {

bool sameForm(const Form& a, const Form& b) {
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < sizeof a.bytes; ++i)
        difference = difference | (a.bytes[i] ^ b.bytes[i]);
    return difference == 0;
}

void FormTable::dropExpired(Clock::time_point now) {
    std::erase_if(entries_, [&](const Entry& e) { return now - e.made >= lifetime_; });
}

bool FormTable::make(uid_t uid, std::vector<std::string> rights, Form& out, Clock::time_point now) {
    dropExpired(now);
    Form form;
    size_t got = 0;
    while (got < sizeof form.bytes) {
        ssize_t n = ::getrandom(form.bytes + got, sizeof form.bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    size_t held = std::count_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.uid == uid; });
    if (held >= kFormsPerUser)
        entries_.erase(std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.uid == uid; }));
    entries_.push_back(Entry{form, uid, std::move(rights), now});
    out = form;
    return true;
}

const std::vector<std::string>* FormTable::redeem(const Form& form, uid_t uid,
                                                  Clock::time_point now) {
    dropExpired(now);
    // Every entry is compared, so the time taken says nothing of which one matched.
    const Entry* found = nullptr;
    for (const Entry& e : entries_)
        if (sameForm(e.form, form) && !found) found = &e;
    if (!found || found->uid != uid) return nullptr;
    return &found->rights;
}

size_t FormTable::drop(const Form& form, uid_t uid) {
    // Compared with every entry, as redeem does, so the time says nothing of a match.
    return std::erase_if(entries_,
                         [&](const Entry& e) { return sameForm(e.form, form) && e.uid == uid; });
}

} // namespace authorization
