// SPDX-License-Identifier: Apache-2.0
// Blocking work beside an event loop: the loop goes on serving while the work blocks, several
// pieces run at once, each one's after part runs on the loop's thread once it has returned,
// and a work object that goes waits for what still runs.
#include <Linux/BackgroundWork.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono;

TEST(BackgroundWork, TheLoopServesWhileWorkBlocksAndAfterPartsRunOnIt) {
    linuxsys::EventLoop loop;
    linuxsys::BackgroundWork work(loop);
    ASSERT_TRUE(work.valid());
    const auto loopThread = std::this_thread::get_id();
    int ticks = 0, after = 0;
    bool afterOnLoop = true, workOffLoop = true;
    // Two pieces of 400 ms each, at once: both done within well under their sum.
    auto started = steady_clock::now();
    for (int i = 0; i < 2; ++i)
        work.run(
            [&] {
                workOffLoop = workOffLoop && std::this_thread::get_id() != loopThread;
                std::this_thread::sleep_for(400ms);
            },
            [&] {
                afterOnLoop = afterOnLoop && std::this_thread::get_id() == loopThread;
                if (++after == 2) loop.stop();
            });
    EXPECT_EQ(work.running(), 2u);
    std::function<void()> schedule;
    linuxsys::Timer beat(loop, [&] {
        ++ticks;
        schedule();
    });
    schedule = [&] { beat.start(20ms); };
    schedule();
    linuxsys::Timer giveUp(loop, [&] { loop.stop(); });
    giveUp.start(5s);
    ASSERT_EQ(loop.run(), 0);
    auto took = steady_clock::now() - started;
    EXPECT_EQ(after, 2);
    EXPECT_TRUE(workOffLoop) << "the work ran on the loop's thread";
    EXPECT_TRUE(afterOnLoop) << "an after part ran off the loop's thread";
    EXPECT_GE(ticks, 10) << "the loop stood still while the work blocked";
    EXPECT_LT(took, 750ms) << "the two pieces did not run at once";
    EXPECT_EQ(work.running(), 0u);
}

TEST(BackgroundWork, GoingWaitsForWorkStillRunningWithoutItsAfterPart) {
    linuxsys::EventLoop loop;
    std::atomic<bool> ended{false};
    bool afterRan = false;
    {
        linuxsys::BackgroundWork work(loop);
        work.run(
            [&] {
                std::this_thread::sleep_for(200ms);
                ended = true;
            },
            [&] { afterRan = true; });
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(afterRan);
}

} // namespace
