// SPDX-License-Identifier: Apache-2.0
// The operation queue driven without sockets or disks: a table of disks and clients stands in
// for the daemon, and each input's effects are checked in order.
#include "OperationQueue.h"

#include <DiskArbitration/DiskArbitration.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace diskarb {
namespace {

using Phase = OperationQueue::Phase;

class World : public OperationWorld {
  public:
    std::vector<Disk> disks() const override { return disks_; }
    std::vector<ClientId> readyClients() const override { return clients_; }
    // Root is offered every disk, another user the disks owners_ gives it.
    bool offered(const Request& request) const override {
        auto owner = owners_.find(request.disk);
        return request.uid == 0 || (owner != owners_.end() && owner->second == request.uid);
    }

    std::vector<Disk> disks_ = {
        // a loop image with two partitions, one mounted; a whole unpartitioned disk mounted
        {"loop3", "loop3", true, false, false, ""},
        {"loop3p1", "loop3", false, true, false, ""},
        {"loop3p2", "loop3", false, false, false, ""},
        {"sdb", "sdb", true, true, false, ""},
    };
    size_t heldElsewhere(uid_t uid) const override {
        auto found = held_.find(uid);
        return found == held_.end() ? 0 : found->second;
    }

    std::vector<ClientId> clients_ = {1, 2};
    std::map<std::string, uid_t> owners_;
    std::map<uid_t, size_t> held_; // requests the daemon holds outside the queue, by user
};

constexpr ClientId kRequester = 9;
constexpr pid_t kPid = 4242;

Request make(RequestKind kind, const std::string& disk, uid_t uid = 0) {
    return Request{kind, disk, 0x5, kRequester, kPid, uid, {}};
}

// Each effect in a short readable form, so an expected sequence reads as one table.
std::string describe(const Effect& effect) {
    std::ostringstream out;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, effect::Broadcast>) {
                std::visit(
                    [&](const auto& m) {
                        using M = std::decay_t<decltype(m)>;
                        if constexpr (std::is_same_v<M, UnmountPreNotify>)
                            out << "unmount-pre " << m.disk << " flags=" << m.flags;
                        else if constexpr (std::is_same_v<M, EjectPreNotify>)
                            out << "eject-pre " << m.disk << " flags=" << m.flags;
                        else if constexpr (std::is_same_v<M, UnmountPostNotify>)
                            out << "unmount-post " << m.disk << " " << m.errorCode
                                << " pid=" << m.pid;
                        else if constexpr (std::is_same_v<M, EjectPostNotify>)
                            out << "eject-post " << m.disk << " " << m.errorCode
                                << " pid=" << m.pid;
                        else
                            out << "call-failed " << m.disk << " type=" << m.type << " " << m.error;
                    },
                    e.message);
            } else if constexpr (std::is_same_v<T, effect::AnnounceDisk>) {
                out << "announce " << e.disk;
            } else if constexpr (std::is_same_v<T, effect::Reply>) {
                out << "reply " << e.requester << " " << e.status;
                if (e.refusedBy) out << " refused-by=" << e.refusedBy;
            } else if constexpr (std::is_same_v<T, effect::StartTimer>) {
                out << "start-timer";
            } else if constexpr (std::is_same_v<T, effect::StopTimer>) {
                out << "stop-timer";
            } else if constexpr (std::is_same_v<T, effect::MountDisk>) {
                out << "mount " << e.disk;
            } else if constexpr (std::is_same_v<T, effect::UnmountDisk>) {
                out << "unmount " << e.disk;
            } else if constexpr (std::is_same_v<T, effect::EjectDisk>) {
                out << "eject " << e.wholeDisk;
            } else {
                out << "ejected " << e.wholeDisk;
            }
        },
        effect);
    return out.str();
}

std::vector<std::string> describe(const Effects& effects) {
    std::vector<std::string> lines;
    for (const Effect& e : effects)
        lines.push_back(describe(e));
    return lines;
}

using Lines = std::vector<std::string>;
const std::string kUnmountCall = std::to_string(kDiskArbCallUnmount);
const std::string kEjectCall = std::to_string(kDiskArbCallEject);
const std::string kMountCall = std::to_string(kDiskArbCallMount);

class Queue : public ::testing::Test {
  protected:
    World world_;
    OperationQueue queue_{world_};
};

TEST_F(Queue, RequestsThatCannotStartAreAnsweredAtOnce) {
    struct Case {
        const char* what;
        Request request;
        int status;
    } cases[] = {
        {"no such disk", make(RequestKind::Eject, "sdz"), ENOENT},
        {"a mount by UUID, which comes as the mount of its disk",
         make(RequestKind::MountVolume, "sdb"), EINVAL},
        {"unmount of a disk not mounted", make(RequestKind::Unmount, "loop3p2"), EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(queue_.request(c.request)), Lines{"reply 9 " + std::to_string(c.status)})
            << c.what;
        EXPECT_FALSE(queue_.busy()) << c.what;
    }
    world_.disks_[3].ejecting = true;
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "sdb"))), Lines{"reply 9 2"})
        << "a disk being ejected is gone already";
}

TEST_F(Queue, MountMountsOrJustAnnouncesAMountedDisk) {
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "loop3p2"))),
              Lines{"mount loop3p2"});
    EXPECT_EQ(describe(queue_.mountDone("loop3p2", 0)), (Lines{"announce loop3p2", "reply 9 0"}));
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "loop3p2"))),
              Lines{"mount loop3p2"});
    EXPECT_EQ(describe(queue_.mountDone("loop3p2", EINVAL)),
              (Lines{"call-failed loop3p2 type=" + kMountCall + " 22", "reply 9 22"}));
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "sdb"))),
              (Lines{"announce sdb", "reply 9 0"}));
}

// A mount the requester makes itself (through the desktop's disk service) leaves the queue at
// once: a request on its whole disk does not wait for that requester, who is answered by the
// daemon.
TEST_F(Queue, AMountHandedOffEndsWithoutAnAnswerAndTheRequestsItHeldStart) {
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "loop3p2"))),
              Lines{"mount loop3p2"});
    EXPECT_TRUE(queue_.request(make(RequestKind::Unmount, "loop3p1")).empty())
        << "waits for the mount on its whole disk";
    EXPECT_EQ(describe(queue_.handedOff("loop3p2")),
              (Lines{"unmount-pre loop3p1 flags=5", "start-timer"}));
    EXPECT_TRUE(queue_.busy());
    EXPECT_EQ(queue_.mountsInFlight(), 0u);
}

// A mount takes no clients' answers and may take long (a mount helper): it does not hold up
// requests on other disks, neither other mounts nor an unmount or eject, while requests on its
// whole disk wait for it; a mount starts beside a running unmount too.
TEST_F(Queue, AMountInFlightHoldsUpOnlyRequestsOnItsWholeDisk) {
    world_.disks_.push_back({"sdc", "sdc", true, false, false, ""});
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "loop3p2"))),
              Lines{"mount loop3p2"});
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Mount, "sdc"))), Lines{"mount sdc"})
        << "another disk's mount starts at once";
    EXPECT_TRUE(queue_.request(make(RequestKind::Eject, "loop3")).empty())
        << "the whole disk of a mount in flight waits for it";
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Unmount, "sdb"))),
              (Lines{"unmount-pre sdb flags=5", "start-timer"}))
        << "an unmount of another disk starts at once";
    EXPECT_EQ(queue_.mountsInFlight(), 2u);
    EXPECT_EQ(describe(queue_.mountDone("sdc", 0)), (Lines{"announce sdc", "reply 9 0"}));
    // The mount done, the eject waits its turn behind the running unmount.
    world_.disks_[1].mounted = false; // as the daemon's table would have it after the unmount
    EXPECT_EQ(describe(queue_.mountDone("loop3p2", 0)), (Lines{"announce loop3p2", "reply 9 0"}));
    EXPECT_TRUE(queue_.busy());
}

TEST_F(Queue, UnmountAsksEveryClientThenUnmountsEveryMountedVolumeOfAWholeDisk) {
    world_.disks_[2].mounted = true; // both partitions mounted
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Unmount, "loop3"))),
              (Lines{"unmount-pre loop3p1 flags=5", "unmount-pre loop3p2 flags=5", "start-timer"}));
    EXPECT_TRUE(queue_.acknowledged(1, "loop3p1", Phase::UnmountPre, 0).empty());
    EXPECT_TRUE(queue_.acknowledged(1, "loop3p1", Phase::UnmountPre, 0).empty())
        << "an answer given twice counts once";
    EXPECT_TRUE(queue_.acknowledged(1, "loop3p2", Phase::EjectPre, 0).empty())
        << "an answer for another phase is not one";
    EXPECT_TRUE(queue_.acknowledged(1, "loop3p2", Phase::UnmountPre, 0).empty());
    EXPECT_TRUE(queue_.acknowledged(2, "loop3p1", Phase::UnmountPre, 0).empty());
    EXPECT_EQ(describe(queue_.acknowledged(2, "loop3p2", Phase::UnmountPre, 0)),
              (Lines{"stop-timer", "unmount loop3p1"}));
    EXPECT_EQ(describe(queue_.actionDone(EBUSY)),
              (Lines{"unmount-post loop3p1 16 pid=4242", "unmount loop3p2"}))
        << "one failed unmount does not stop the others";
    EXPECT_EQ(describe(queue_.actionDone(0)),
              (Lines{"unmount-post loop3p2 0 pid=4242",
                     "call-failed loop3 type=" + kUnmountCall + " 16", "reply 9 16"}));
    EXPECT_FALSE(queue_.busy());
}

TEST_F(Queue, OneRefusalEndsTheOperationWithoutWaitingForTheOthers) {
    queue_.request(make(RequestKind::Unmount, "loop3p1"));
    EXPECT_EQ(
        describe(queue_.acknowledged(2, "loop3p1", Phase::UnmountPre, EBUSY)),
        (Lines{"stop-timer", "unmount-post loop3p1 16 pid=4242",
               "call-failed loop3p1 type=" + kUnmountCall + " 16", "reply 9 16 refused-by=2"}));
    EXPECT_TRUE(queue_.acknowledged(1, "loop3p1", Phase::UnmountPre, 0).empty());
    EXPECT_FALSE(queue_.busy());
}

TEST_F(Queue, SilenceUntilTheTimerIsNoObjection) {
    queue_.request(make(RequestKind::Unmount, "sdb"));
    EXPECT_TRUE(queue_.acknowledged(1, "sdb", Phase::UnmountPre, 0).empty());
    EXPECT_EQ(describe(queue_.timedOut()), (Lines{"stop-timer", "unmount sdb"}));
    EXPECT_TRUE(queue_.timedOut().empty()) << "a late expiry changes nothing while unmounting";
    EXPECT_EQ(describe(queue_.actionDone(0)), (Lines{"unmount-post sdb 0 pid=4242", "reply 9 0"}));
}

TEST_F(Queue, AClientGoneMidWaitCannotObject) {
    queue_.request(make(RequestKind::Unmount, "sdb"));
    EXPECT_TRUE(queue_.clientGone(1).empty()) << "client 2 has still to answer";
    EXPECT_EQ(describe(queue_.clientGone(2)), (Lines{"stop-timer", "unmount sdb"}));
    EXPECT_TRUE(queue_.clientGone(2).empty());
}

TEST_F(Queue, EjectUnmountsFirstThenAsksAgainAndEjectsTheWholeDisk) {
    world_.clients_ = {1};
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Eject, "loop3p2"))),
              (Lines{"unmount-pre loop3p1 flags=5", "start-timer"}))
        << "an eject unmounts every mounted volume of the whole disk";
    EXPECT_EQ(describe(queue_.acknowledged(1, "loop3p1", Phase::UnmountPre, 0)),
              (Lines{"stop-timer", "eject-pre loop3 flags=5", "start-timer"}));
    EXPECT_EQ(describe(queue_.acknowledged(1, "loop3", Phase::EjectPre, 0)),
              (Lines{"stop-timer", "unmount loop3p1"}));
    EXPECT_EQ(describe(queue_.actionDone(0)),
              (Lines{"unmount-post loop3p1 0 pid=4242", "eject loop3"}));
    EXPECT_EQ(describe(queue_.actionDone(0)),
              (Lines{"eject-post loop3 0 pid=4242", "ejected loop3", "reply 9 0"}));
}

TEST_F(Queue, EjectRefusedOrFailingSaysSoAndUnmountFailureStopsTheEject) {
    world_.clients_ = {1};
    world_.disks_[1].mounted = false; // nothing mounted: straight to the eject phase
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Eject, "loop3"))),
              (Lines{"eject-pre loop3 flags=5", "start-timer"}));
    EXPECT_EQ(describe(queue_.acknowledged(1, "loop3", Phase::EjectPre, EBUSY)),
              (Lines{"stop-timer", "eject-post loop3 16 pid=4242",
                     "call-failed loop3 type=" + kEjectCall + " 16", "reply 9 16 refused-by=1"}));

    queue_.request(make(RequestKind::Eject, "loop3"));
    EXPECT_EQ(describe(queue_.timedOut()), (Lines{"stop-timer", "eject loop3"}));
    EXPECT_EQ(describe(queue_.actionDone(ENXIO)),
              (Lines{"eject-post loop3 6 pid=4242", "call-failed loop3 type=" + kEjectCall + " 6",
                     "reply 9 6"}));

    world_.clients_ = {};
    EXPECT_EQ(describe(queue_.request(make(RequestKind::Eject, "sdb"))),
              (Lines{"unmount-pre sdb flags=5", "start-timer", "stop-timer",
                     "eject-pre sdb flags=5", "start-timer", "stop-timer", "unmount sdb"}))
        << "with no client to ask, both phases pass at once";
    EXPECT_EQ(describe(queue_.actionDone(EBUSY)),
              (Lines{"unmount-post sdb 16 pid=4242", "call-failed sdb type=" + kEjectCall + " 16",
                     "reply 9 16"}))
        << "no eject after a failed unmount";
}

TEST_F(Queue, ASecondRequestWaitsForTheFirstThenRunsAgainstTheDisksAsTheyAreThen) {
    queue_.request(make(RequestKind::Unmount, "sdb"));
    Request second = make(RequestKind::Unmount, "sdb");
    second.requester = 10;
    EXPECT_TRUE(queue_.request(second).empty());
    EXPECT_EQ(queue_.queued(), 1u);
    EXPECT_TRUE(queue_.acknowledged(1, "sdb", Phase::UnmountPre, 0).empty());
    queue_.acknowledged(2, "sdb", Phase::UnmountPre, 0);
    world_.disks_[3].mounted = false; // what the daemon's table says after the unmount
    EXPECT_EQ(describe(queue_.actionDone(0)),
              (Lines{"unmount-post sdb 0 pid=4242", "reply 9 0", "reply 10 22"}))
        << "the second finds the disk no longer mounted";
    EXPECT_FALSE(queue_.busy());
    EXPECT_EQ(queue_.queued(), 0u);
}

// A mount by UUID takes the one disk offered to the requester that carries the UUID; another
// user's disk is not there for the requester (ENOENT, never EPERM), and two are ambiguous
// (EEXIST, nothing mounted) unless the requester's preferred disk is one of them.
TEST(VolumeDisk, OnlyADiskOfferedToTheRequesterIsChosen) {
    World world;
    world.disks_ = {
        {"loop3", "loop3", true, false, false, "copied"}, // user 1000's image
        {"loop5", "loop5", true, false, false, "copied"}, // user 1001's copy of it
        {"loop6", "loop6", true, true, false, "mounted"}, // root's, mounted
        {"loop7", "loop7", true, false, true, "leaving"}, // being ejected
        {"loop8", "loop8", true, false, false, ""},       // no file system UUID
    };
    world.owners_ = {{"loop3", 1000}, {"loop5", 1001}};
    constexpr int ambiguous = macos::MAC_EEXIST;
    struct Case {
        const char* what;
        uid_t uid;
        std::string uuid;
        std::string preferred;
        std::variant<std::string, int> chosen;
    } cases[] = {
        {"the owner of one", 1000, "copied", "", "loop3"},
        {"the owner of the other, preferring the first", 1001, "copied", "loop3", "loop5"},
        {"root, who is offered both", 0, "copied", "", ambiguous},
        {"root, preferring one of them", 0, "copied", "loop5", "loop5"},
        {"root, preferring a disk without it", 0, "copied", "loop6", ambiguous},
        {"a user who owns neither", 1002, "copied", "loop3", ENOENT},
        {"a user asking for root's disk", 1000, "mounted", "loop6", ENOENT},
        {"root asking for a mounted one", 0, "mounted", "", "loop6"},
        {"a disk being ejected", 0, "leaving", "", ENOENT},
        {"no UUID names the disks without one", 0, "", "loop8", ENOENT},
        {"a UUID no disk carries", 0, "unknown", "", ENOENT},
    };
    for (const auto& c : cases) {
        Request request = make(RequestKind::MountVolume, c.preferred, c.uid);
        request.volumeUuid = c.uuid;
        EXPECT_EQ(chooseVolumeDisk(world, request), c.chosen) << c.what;
    }
}

// One user's many requests (each of which may wait out the clients' acknowledgements) do not
// hold another user's back: users take turns, and a user other than root has a bounded number
// waiting.
TEST_F(Queue, UsersTakeTurnsAndEachHasABoundedNumberWaiting) {
    constexpr uid_t busy = 1000, other = 1001;
    auto from = [](ClientId requester, uid_t uid, const char* disk) {
        return Request{RequestKind::Unmount, disk, 0, requester, kPid, uid, {}};
    };
    auto finishCurrent = [&] {
        queue_.timedOut(); // no client objects
        return describe(queue_.actionDone(0));
    };
    EXPECT_EQ(describe(queue_.request(from(100, busy, "loop3p1"))),
              (Lines{"unmount-pre loop3p1 flags=0", "start-timer"}));
    for (ClientId r = 101; r < 101 + OperationQueue::kRequestsPerUser; ++r)
        EXPECT_TRUE(queue_.request(from(r, busy, "loop3p1")).empty()) << "waits its turn";
    EXPECT_EQ(describe(queue_.request(from(199, busy, "loop3p1"))), Lines{"reply 199 16"})
        << "past the user's bound: EBUSY at once";
    EXPECT_TRUE(queue_.request(from(200, other, "sdb")).empty());
    // The other user's request comes next, ahead of the busy user's waiting ones.
    EXPECT_EQ(finishCurrent(), (Lines{"unmount-post loop3p1 0 pid=4242", "reply 100 0",
                                      "unmount-pre sdb flags=0", "start-timer"}));
    EXPECT_EQ(finishCurrent(), (Lines{"unmount-post sdb 0 pid=4242", "reply 200 0",
                                      "unmount-pre loop3p1 flags=0", "start-timer"}));
    EXPECT_EQ(queue_.queued(), OperationQueue::kRequestsPerUser - 1);
    // Root has no bound.
    for (ClientId r = 300; r < 300 + 2 * OperationQueue::kRequestsPerUser; ++r)
        EXPECT_TRUE(queue_.request(from(r, 0, "sdb")).empty());
}

// The bound is one for a request's whole life: requests the daemon holds outside the queue
// (being authorized, handed back to their requester) count with those waiting in it.
TEST_F(Queue, RequestsHeldOutsideTheQueueCountInTheUsersOneBound) {
    constexpr uid_t user = 1000;
    auto from = [](ClientId requester) {
        return Request{RequestKind::Unmount, "loop3p1", 0, requester, kPid, user, {}};
    };
    EXPECT_FALSE(queue_.request(from(100)).empty()); // runs: not waiting
    world_.held_[user] = OperationQueue::kRequestsPerUser - 2;
    EXPECT_FALSE(queue_.full(user));
    EXPECT_TRUE(queue_.request(from(101)).empty());
    EXPECT_TRUE(queue_.request(from(102)).empty());
    EXPECT_TRUE(queue_.full(user));
    EXPECT_EQ(describe(queue_.request(from(103))), Lines{"reply 103 16"});
    world_.held_[user] = 0;
    EXPECT_FALSE(queue_.full(user));
    world_.held_[0] = 1000;
    EXPECT_FALSE(queue_.full(0)) << "root has no bound";
}

} // namespace
} // namespace diskarb
