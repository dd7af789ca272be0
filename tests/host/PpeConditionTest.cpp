/*
 * Checks how a sleep records its deadline, nests, unwinds on an exception and treats extreme
 * durations, without waiting in real time. ScriptedCondition replaces the wait with a callback,
 * which can look at the remaining time, start another sleep or throw from inside the wait. The
 * sleep logic under test is the base class's own.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "services/system_events/PpeCondition.hpp"

using services::system_events::PpeCondition;
using Seconds = std::chrono::duration<double>;
using Remaining = boost::optional<PpeCondition::Milliseconds>;

namespace {

// A condition whose waits return at once with what the test decides.
class ScriptedCondition : public PpeCondition {
  public:
    std::function<bool()> onWait;
    std::vector<double> waits;  // the time each wait was given, in milliseconds

    void notify() override {}
    void dispatchPendingMessages() override {}

  protected:
    // The duration is recorded before the callback runs, so a nested sleep's wait lands after the
    // outer one's in waits. Without a callback the wait reports false.
    bool timed_wait_impl(Milliseconds&& d, boost::optional<InputSource> const&) override {
        waits.push_back(d.count());
        return onWait ? onWait() : false;
    }
};

int pauseRuns = 0;
bool countPauseRun(boost::optional<uint64_t>) {
    ++pauseRuns;
    return false;
}

}  // namespace

TEST(PpeCondition, ASleepRecordsItsDeadlineAndPutsTheEarlierOneBack) {
    ScriptedCondition c;
    c.setRunDuringPauseFunc(&countPauseRun);
    EXPECT_FALSE(c.getRemainingSleepDuration());
    std::vector<Remaining> seen;
    int calls = 0;
    c.onWait = [&] {
        seen.push_back(c.getRemainingSleepDuration());
        // Only the first wait starts the inner sleep. Its wait makes calls 2, which satisfies both
        // predicates, so each sleep ends after one wait.
        if (++calls == 1) {
            // A sleep without a time limit inside the first: no deadline while it lasts.
            c.sleep(Seconds(std::numeric_limits<double>::infinity()), boost::none,
                    [&] { return calls >= 2; });
            seen.push_back(c.getRemainingSleepDuration());
        }
        return true;
    };
    c.sleep(Seconds(100.0), boost::none, [&] { return calls >= 2; });
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_TRUE(seen[0]);
    EXPECT_GT(seen[0]->count(), 90000.0);
    EXPECT_LE(seen[0]->count(), 100000.0);
    EXPECT_FALSE(seen[1]);
    ASSERT_TRUE(seen[2]) << "the outer deadline is back";
    EXPECT_LE(seen[2]->count(), seen[0]->count());
    EXPECT_LE(c.waits.at(0), 100000.0);
    EXPECT_TRUE(std::isinf(c.waits.at(1)));
    // In order: the outer start, the inner start, the inner wake, the outer wake.
    EXPECT_EQ(pauseRuns, 4) << "the pause work runs as each sleep starts and after every wait "
                               "that was woken";
    EXPECT_FALSE(c.getRemainingSleepDuration());
}

TEST(PpeCondition, ASleepTooLongForTheClockRecordsNoDeadlineAndAThrowRestoresIt) {
    ScriptedCondition c;
    c.onWait = [&]() -> bool {
        EXPECT_FALSE(c.getRemainingSleepDuration());
        throw std::runtime_error("wait");
    };
    EXPECT_THROW(c.sleep(Seconds(1e300)), std::runtime_error);
    EXPECT_TRUE(std::isinf(c.waits.at(0))) << "sleeps like one without a time limit";
    c.onWait = [&]() -> bool { throw std::runtime_error("inner"); };
    // The predicate holds at its first check, before a wait, or onWait would throw out of the
    // outer sleep as well.
    c.sleep(Seconds(50.0), boost::none, [&] {
        EXPECT_TRUE(c.getRemainingSleepDuration());
        EXPECT_THROW(c.sleep(Seconds(1.0)), std::runtime_error);
        // More than 1000 ms can only come from the 50 s deadline, not from the inner sleep of 1 s.
        EXPECT_GT(c.getRemainingSleepDuration()->count(), 1000.0) << "the outer deadline again";
        return true;
    });
    EXPECT_FALSE(c.getRemainingSleepDuration());
}

TEST(PpeCondition, ASleepOfNothingReturnsAtOnce) {
    ScriptedCondition c;
    // NaN compares false with every number, so a plain test for zero or less would let it through
    // to a wait.
    for (double s : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity()}) {
        c.sleep(Seconds(s));
    }
    EXPECT_TRUE(c.waits.empty());
}
