// SPDX-License-Identifier: Apache-2.0
// The authority daemon's bounds: the queue of polkit checks (per user and overall, users served
// in turn, checks of a client that went dropped) and the record of what it granted to which
// client reference.
#include "CheckQueue.h"
#include "GrantTable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace authorization;

namespace {

// Submits checks that only note when they start; the test finishes them.
struct Recorder {
    CheckQueue queue;
    std::vector<std::pair<uid_t, int>> started; // (user, its n-th check)
    explicit Recorder(CheckQueue::Limits limits) : queue(limits) {}
    CheckQueue::Ticket submit(uid_t uid, int n) {
        return queue.submit(uid,
                            [this, uid, n](CheckQueue::Ticket) { started.emplace_back(uid, n); });
    }
};

} // namespace

TEST(CheckQueue, OneUsersBurstWaitsItsTurnAndOthersGoFirst) {
    Recorder r({2, 3});
    std::vector<CheckQueue::Ticket> flood;
    for (int i = 0; i < 50; ++i)
        flood.push_back(r.submit(1000, i));
    EXPECT_EQ(r.queue.inFlight(1000), 2u); // the user's bound, not the overall one
    EXPECT_EQ(r.queue.waiting(), 48u);
    r.submit(2000, 0);
    EXPECT_EQ(r.started.back(), std::make_pair(uid_t{2000}, 0)); // at once: room overall
    CheckQueue::Ticket third = r.submit(3000, 0);
    EXPECT_EQ(r.queue.inFlight(), 3u);
    EXPECT_EQ(r.queue.inFlight(3000), 0u); // overall bound reached: it waits
    // One of the flood ends: the place goes to the user with nothing out, then back to the flood.
    r.queue.finished(flood[0]);
    EXPECT_EQ(r.started.back(), std::make_pair(uid_t{3000}, 0));
    r.queue.finished(third);
    EXPECT_EQ(r.started.back(), std::make_pair(uid_t{1000}, 2));
    EXPECT_EQ(r.queue.inFlight(), 3u);
}

TEST(CheckQueue, AWaitingCheckDroppedNeverStartsAndAStartMayFinishAtOnce) {
    CheckQueue queue(CheckQueue::Limits{1, 8});
    int ran = 0;
    CheckQueue::Ticket first = queue.submit(1, [&](CheckQueue::Ticket) { ++ran; });
    CheckQueue::Ticket dropped =
        queue.submit(1, [&](CheckQueue::Ticket) { ADD_FAILURE() << "a dropped check ran"; });
    CheckQueue::Ticket last = queue.submit(1, [&](CheckQueue::Ticket) { ++ran; });
    queue.finished(dropped);
    EXPECT_EQ(queue.waiting(), 1u);
    queue.finished(first);
    EXPECT_EQ(ran, 2);
    queue.finished(last);
    queue.finished(last); // unknown by now: ignored
    EXPECT_EQ(queue.inFlight(), 0u);
    // A check that fails to go out finishes inside its own start.
    int later = 0;
    queue.submit(2, [&](CheckQueue::Ticket ticket) { queue.finished(ticket); });
    queue.submit(2, [&](CheckQueue::Ticket) { ++later; });
    EXPECT_EQ(later, 1);
}

TEST(GrantTable, AGrantBelongsToOneReferenceOfOneProcessForItsLifetime) {
    GrantTable table(std::chrono::seconds(300));
    auto now = GrantTable::Clock::now();
    ReferenceKey key{4242, 777, 1000, 1};
    table.grant(key, "system.privilege.admin", now);
    EXPECT_TRUE(table.holds(key, "system.privilege.admin", now));
    EXPECT_FALSE(table.holds(key, "com.example.other", now));
    ReferenceKey others[] = {{4242, 777, 1000, 2},  // another reference of the process
                             {4242, 778, 1000, 1},  // the pid used again by another process
                             {4243, 777, 1000, 1},  // another process
                             {4242, 777, 1001, 1}}; // another user
    for (const ReferenceKey& other : others)
        EXPECT_FALSE(table.holds(other, "system.privilege.admin", now));
    EXPECT_FALSE(table.holds(key, "system.privilege.admin", now + std::chrono::seconds(300)));
    table.drop(key);
    EXPECT_FALSE(table.holds(key, "system.privilege.admin", now));
}

TEST(GrantTable, OneUserCannotFillTheRecord) {
    GrantTable table(std::chrono::seconds(300));
    auto now = GrantTable::Clock::now();
    ReferenceKey other{1, 1, 2000, 1};
    table.grant(other, "kept", now);
    ReferenceKey key{2, 2, 1000, 1};
    for (size_t i = 0; i <= GrantTable::kGrantsPerUser; ++i)
        table.grant(key, "r" + std::to_string(i), now + std::chrono::milliseconds(i));
    EXPECT_EQ(table.size(), GrantTable::kGrantsPerUser + 1);
    EXPECT_FALSE(table.holds(key, "r0", now + std::chrono::seconds(1))); // the oldest went
    EXPECT_TRUE(table.holds(key, "r1", now + std::chrono::seconds(1)));
    EXPECT_TRUE(table.holds(other, "kept", now + std::chrono::seconds(1)));
}
