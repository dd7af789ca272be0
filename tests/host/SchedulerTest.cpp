/*
 * Checks when scheduled callbacks fire, on which thread, and what withdrawing a connection
 * guarantees while its callback runs. Timing tests use a manual clock moved by advance, so they
 * need no real delay. Threaded tests use latches to hold a callback at a known point.
 */
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "nvutil/bvn/Scheduler.hpp"
#include "tzkhost/testing/HostState.hpp"

using bvn::scheduler::Scheduler;
using namespace std::chrono_literals;

TEST(Scheduler, FiresOnItsOwnThread) {
    Scheduler s;
    std::latch fired(1);
    std::thread::id firedOn;
    // The callback writes firedOn before it counts the latch down, and the test reads it after the
    // wait, so no lock is needed.
    auto c = s.schedule("t", 0ms, [&] {
        firedOn = std::this_thread::get_id();
        fired.count_down();
    });
    fired.wait();
    EXPECT_NE(firedOn, std::this_thread::get_id());
    EXPECT_FALSE(c->isPending());
}

TEST(Scheduler, AManualClockCountsOnlyRunningTimers) {
    Scheduler s;
    s.setManualClock(true);
    std::atomic<int> fired{0};
    auto c = s.schedule("t", 100ms, [&] { ++fired; });
    s.advance(60ms);
    EXPECT_EQ(fired, 0);
    s.stop("t");
    s.advance(100ms);  // stopped: the 40 ms left stay
    EXPECT_EQ(fired, 0);
    s.resume("t");
    // Of 100 ms, 60 ran before the stop; 39 more leave 1 ms to go.
    s.advance(39ms);
    EXPECT_EQ(fired, 0);
    s.advance(1ms);
    EXPECT_EQ(fired, 1);
    s.advance(1000ms);
    EXPECT_EQ(fired, 1);  // once only
}

TEST(Scheduler, DestroyingTheConnectionWithdrawsTheCallback) {
    tzkhost::testing::reset();
    Scheduler s;
    s.setManualClock(true);
    std::atomic<int> fired{0};
    auto c = s.schedule("gone", 10ms, [&] { ++fired; });
    EXPECT_TRUE(c->isPending());
    c.reset();
    s.advance(20ms);
    EXPECT_EQ(fired, 0);
    EXPECT_GE(tzkhost::testing::Journal::find("scheduler withdraw gone"), 0);
    EXPECT_EQ(tzkhost::testing::Journal::find("scheduler fire gone"), -1);
}

TEST(Scheduler, WithdrawingWaitsForACallbackInFlight) {
    Scheduler s;
    std::latch started(1);
    std::latch proceed(1);
    std::atomic<bool> done{false};
    auto c = s.schedule("busy", 0ms, [&] {
        started.count_down();
        proceed.wait();
        done = true;
    });
    started.wait();
    std::atomic<bool> doneWhenWithdrawn{false};
    std::thread withdrawer([&] {
        // Destroying the connection blocks until the running callback has returned, so done must
        // already be true on the next line.
        c.reset();
        doneWhenWithdrawn = done.load();
    });
    proceed.count_down();
    withdrawer.join();
    EXPECT_TRUE(doneWhenWithdrawn);
}

TEST(Scheduler, ACallbackMayWithdrawItsOwnConnection) {
    Scheduler s;
    std::latch fired(1);
    std::unique_ptr<bvn::scheduler::Connection> c;
    // With a delay of 0 ms the callback may start before schedule's result is assigned to c. The
    // latch holds it until the assignment is done.
    std::latch armed(1);
    c = s.schedule("self", 0ms, [&] {
        armed.wait();
        c.reset();  // on the scheduler's thread: must not wait for itself
        fired.count_down();
    });
    armed.count_down();
    fired.wait();
    EXPECT_FALSE(c);
}

TEST(Scheduler, WithdrawingWithoutWaitingLeavesACallbackInFlightAlone) {
    Scheduler s;
    std::latch started(1);
    std::latch proceed(1);
    std::latch finished(1);
    auto c = s.schedule("busy", 0ms, [&] {
        started.count_down();
        proceed.wait();  // released only once the withdrawal has returned
        finished.count_down();
    });
    started.wait();
    c->disconnectWithoutWaiting();
    EXPECT_FALSE(c->isPending());
    proceed.count_down();
    // The withdrawal did not wait for the callback, which uses latches of this frame, so the test
    // has to outwait it.
    finished.wait();
}
