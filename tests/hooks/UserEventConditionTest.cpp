#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tolvarind/System.hpp"
#include "hooks/UserEventCondition.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostPackets.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Windows.hpp"
#include "ut/InterruptMode.hpp"

using tzk::UserEventCondition;
using Ms = std::chrono::duration<double, std::milli>;
using Source = services::system_events::PpeCondition::InputSource;

namespace {

constexpr char delayVariable[] = "KD_SYSTEM_DISPATCH_DELAY_MS";
constexpr int64_t ms = 1000000;  // nanoseconds

// Long enough never to pass in a passing run: a broken wait fails slow, never hangs.
constexpr Ms bounded{10000.0};

// The test's steady clock: it moves only when a test moves it.
std::atomic<int64_t> fakeNow{0};

// Calls timed_wait_impl the way the queue manager does.
class Condition : public UserEventCondition {
  public:
    using UserEventCondition::UserEventCondition;
    bool waitFor(Ms d, boost::optional<Source> const& source = boost::none) {
        return timed_wait_impl(std::move(d), source);
    }
};

class UserEventConditionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        // Unset before a test makes a condition, because the constructor reads the variable and
        // throws on a bad value.
        unsetenv(delayVariable);
        fakeNow = 1000000 * ms;
    }
    void TearDown() override { unsetenv(delayVariable); }

    static Condition::Clock fakeClock() {
        // Loads the shared value on each call, so a change made by a handler in the middle of a
        // wait is seen at the next look at the time.
        return [] { return fakeNow.load(); };
    }
    static void setPending(bool on) {
        utInterruptState::SetTzkInterruptPending(utGetInterruptStateData(), on);
    }
};

}  // namespace

TEST_F(UserEventConditionTest, TheDelayVariableIsOneToSixtyThousandMilliseconds) {
    // 0 is accepted and gives the same result as an unset variable. 60001 and -5 are read as
    // numbers and then fail the range check, whereas 4294967296 already fails to be read, as do an
    // empty text, a leading blank and a trailing unit.
    struct Case {
        char const* text;  // null: unset
        std::optional<long> delay;
        char const* error;
    } const cases[] = {
        {nullptr, std::nullopt, nullptr},
        {"0", std::nullopt, nullptr},
        {"+250", 250, nullptr},
        {"1", 1, nullptr},
        {"60000", 60000, nullptr},
        {"60001", {}, "Environment variable KD_SYSTEM_DISPATCH_DELAY_MS: 60001 is out of bounds."},
        {"-5", {}, "Environment variable KD_SYSTEM_DISPATCH_DELAY_MS: -5 is out of bounds."},
        {"", {}, "Cannot read environment variable KD_SYSTEM_DISPATCH_DELAY_MS"},
        {"12ms", {}, "Cannot read environment variable KD_SYSTEM_DISPATCH_DELAY_MS"},
        {" 5", {}, "Cannot read environment variable KD_SYSTEM_DISPATCH_DELAY_MS"},
        {"4294967296", {}, "Cannot read environment variable KD_SYSTEM_DISPATCH_DELAY_MS"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        if (c.text) {
            setenv(delayVariable, c.text, 1);
        } else {
            unsetenv(delayVariable);
        }
        if (!c.error) {
            EXPECT_EQ(UserEventCondition::checkSystemDelayVar(), c.delay);
            continue;
        }
        // The first round calls the check directly and the second goes through the constructor,
        // which has to fail with the same message.
        for (int made = 0; made < 2; ++made) {
            try {
                if (made) {
                    UserEventCondition condition;
                } else {
                    UserEventCondition::checkSystemDelayVar();
                }
                ADD_FAILURE() << "no exception";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST_F(UserEventConditionTest, NotificationsBeforeAWaitLeaveOneWakeUp) {
    Condition c;
    c.notify();
    c.notify();
    // The two notifications merge into one wake-up, and this wait takes it. If they were counted,
    // the next wait would return true as well.
    EXPECT_TRUE(c.waitFor(bounded));
    EXPECT_FALSE(c.waitFor(Ms(20.0))) << "the second wait runs to its deadline";
}

TEST_F(UserEventConditionTest, ANotificationAfterATakenWakeUpWakesTheNextWait) {
    Condition c(fakeClock());
    for (int round = 0; round < 3; ++round) {
        c.notify();
        EXPECT_TRUE(c.waitFor(Ms(0.0))) << round;
        EXPECT_FALSE(c.waitFor(Ms(0.0))) << round;
    }
    // From another thread, each notification after the waiter has taken the last one: none is
    // lost (a lost one would leave the waiter to its time-out).
    constexpr int rounds = 200;
    std::atomic<int> notified{0};
    std::atomic<int> seen{0};
    std::thread other([&] {
        for (int i = 1; i <= rounds; ++i) {
            notified = i;
            c.notify();
            while (seen.load() < i) std::this_thread::yield();
        }
    });
    while (seen.load() < rounds) {
        if (notified.load() > seen.load()) {
            seen = notified.load();
            continue;
        }
        if (!c.waitFor(bounded)) {
            ADD_FAILURE() << "a notification was lost after " << seen.load();
            seen = rounds;  // lets the other thread end
        }
    }
    other.join();
}

TEST_F(UserEventConditionTest, NothingToWaitForReturnsFalseAtOnce) {
    Condition c(fakeClock());
    // NaN compares false with every number, so a check such as d <= 0 alone would let it through
    // into the deadline arithmetic.
    for (double d : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(c.waitFor(Ms(d))) << d;
    }
    c.notify();
    // 1e300 ms does not fit a 64-bit count of nanoseconds, so the time has to be limited before it
    // is converted. The earlier notification ends the wait at once.
    EXPECT_TRUE(c.waitFor(Ms(1e300))) << "a huge time is a long wait, not an error";
}

TEST_F(UserEventConditionTest, APendingInterruptEndsTheWaitHoweverItEnded) {
    Condition c(fakeClock());
    // Raised while the wait sleeps, together with a wake-up.
    std::thread other([&] {
        setPending(true);
        c.notify();
    });
    // The clock stands still, so the deadline cannot end this wait. The interrupt wins over the
    // wake-up that arrives with it.
    EXPECT_THROW(c.waitFor(bounded), Tolvarind::System::InterruptException);
    other.join();
    setPending(true);
    // Even a wait of no length checks for the interrupt, and so it throws where it would otherwise
    // return false.
    EXPECT_THROW(c.waitFor(Ms(0.0)), Tolvarind::System::InterruptException);
    // Pending before a wait, it is thrown before the wait sleeps or takes anything.
    c.notify();
    setPending(true);
    EXPECT_THROW(c.waitFor(bounded), Tolvarind::System::InterruptException);
    EXPECT_TRUE(c.waitFor(Ms(0.0))) << "the wake-up is kept for the next wait";
    EXPECT_FALSE(c.waitFor(Ms(0.0))) << "the exception was the interrupt's one delivery";
}

TEST_F(UserEventConditionTest, TheBigLockIsGivenUpOnlyForTheWait) {
    auto const bfl = nvutil::bvn::getBFL();
    Condition c;
    bfl->lock();
    // Two levels are held, and the other thread gets in, and so can notify, only if the wait
    // releases both.
    bfl->lock();
    std::atomic<bool> otherHadIt{false};
    std::thread other([&] {
        bfl->lock();
        otherHadIt = true;
        c.notify();
        bfl->unlock();
    });
    EXPECT_TRUE(c.waitFor(bounded)) << "another thread could not take the big lock";
    EXPECT_TRUE(otherHadIt);
    EXPECT_EQ(bfl->getLockCount(), 2u) << "held again, every level";
    // Released before the join, so that the other thread can finish even when the wait failed to
    // let it in.
    bfl->unlock();
    bfl->unlock();
    other.join();
}

TEST_F(UserEventConditionTest, AQuitDuringTheWaitIsPostedAgainByTheHostsLoop) {
    Condition c;
    PostQuitMessage(5);
    // Taking the quit message does not count as a wake-up, so the wait runs out and returns false.
    EXPECT_FALSE(c.waitFor(Ms(20.0))) << "the wait goes on to its end";
    MSG msg;
    EXPECT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE), 0) << "the wait took the quit";
    EXPECT_EQ(tzkhost::testing::Journal::count("host packet queued name=winMsgDequeueStream"), 1u);
    // The quit is posted again by a queued host packet, not by the wait itself. Until that packet
    // runs the message queue stays empty, as the peek above shows.
    EXPECT_EQ(tzkhost::testing::runQueuedHostPackets(), 1u);
    ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u) << "with its exit code";
}

TEST_F(UserEventConditionTest, AStreamOfMessagesDoesNotStretchTheWaitPastItsDeadline) {
    Condition c(fakeClock());
    int handled = 0;
    // Each message costs 10 ms and posts its successor. The clock passes 10, 20 and 30 ms, and the
    // fourth message takes it to 40, beyond the deadline of 35, which gives four handled messages.
    HWND const window = tzkhost::testing::createWindow([&](HWND w, UINT, WPARAM, LPARAM) {
        ++handled;
        fakeNow += 10 * ms;
        PostMessageW(w, WM_USER, 0, 0);  // the stream never dries up
        return LRESULT{0};
    });
    PostMessageW(window, WM_USER, 0, 0);
    // The result is true although the deadline ended the wait, because input was handled on the
    // way.
    EXPECT_TRUE(c.waitFor(Ms(35.0))) << "ended by its deadline after handling input";
    EXPECT_EQ(handled, 4) << "one message per wake-up until the deadline";
    tzkhost::testing::destroyWindow(window);
}

TEST_F(UserEventConditionTest, ASourceEndsTheWaitThroughItsCallbackOnly) {
    Condition c;
    // Auto-reset and initially signaled: a wait that is satisfied by it resets it, which is why
    // SetEvent is needed before the next use.
    HANDLE const event = CreateEventW(nullptr, 0, 1, nullptr);
    HANDLE fired = nullptr;
    EXPECT_TRUE(c.waitFor(bounded, Source{event, [&](HANDLE h) { fired = h; }}));
    EXPECT_EQ(fired, event);

    SetEvent(event);
    // Manual-reset and signaled, so it stays ready through every wait. Without a callback it must
    // neither end the wait early nor keep a notification from ending it.
    HANDLE const stays = CreateEventW(nullptr, 1, 1, nullptr);
    EXPECT_FALSE(c.waitFor(Ms(20.0), Source{event, {}})) << "no callback: the wait goes on";
    EXPECT_FALSE(c.waitFor(Ms(20.0), Source{stays, {}}));
    c.notify();
    EXPECT_TRUE(c.waitFor(bounded, Source{stays, {}}));
    CloseHandle(event);
    CloseHandle(stays);
}

TEST_F(UserEventConditionTest, AWaitThatKeepsFailingIsReported) {
    Condition c;
    // The handle is closed before use, so waiting on it fails each time rather than timing out.
    HANDLE const gone = CreateEventW(nullptr, 0, 0, nullptr);
    CloseHandle(gone);
    // The infinite wait matters most: with no deadline to stop it, retrying a failing wait would
    // go on forever.
    for (Ms d : {bounded, Ms(std::numeric_limits<double>::infinity())}) {
        try {
            c.waitFor(d, Source{gone, [](HANDLE) {}});
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "The wait for user events failed");
        }
    }
}

TEST_F(UserEventConditionTest, ThePumpRunsOncePerDelayAndLeavesAQuitToTheHost) {
    Condition c(fakeClock());
    std::vector<UINT> seen;
    HWND const window = tzkhost::testing::createWindow([&](HWND, UINT m, WPARAM, LPARAM) {
        seen.push_back(m);
        return LRESULT{0};
    });
    PostMessageW(window, WM_USER + 1, 0, 0);
    PostMessageW(window, WM_USER + 2, 0, 0);
    c.dispatchPendingMessages();
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));

    PostMessageW(window, WM_USER + 3, 0, 0);
    PostQuitMessage(9);
    // Exactly 1000 ms after the last pump is still too early. One nanosecond more lets the next
    // pump run, so the delay has to be exceeded and not just reached.
    fakeNow += 1000 * ms;
    c.dispatchPendingMessages();
    EXPECT_EQ(seen.size(), 2u) << "within the default delay of 1000 ms nothing is pumped";
    fakeNow += 1;
    c.dispatchPendingMessages();
    EXPECT_EQ(seen.back(), WM_USER + 3);
    MSG msg;
    // The pump handled the user message but left the quit in the queue, where the host's own loop
    // can find it.
    ASSERT_EQ(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE), 1) << "the quit is still there";
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);
    tzkhost::testing::destroyWindow(window);
}

TEST_F(UserEventConditionTest, ThePumpTakesAboutOneMillisecondAndItsDelayCanBeSet) {
    setenv(delayVariable, "250", 1);
    Condition c(fakeClock());
    int handled = 0;
    HWND const window = tzkhost::testing::createWindow([&](HWND, UINT, WPARAM, LPARAM) {
        ++handled;
        // Each message uses 2 ms, more than the pump's slice of about 1 ms, so one pump handles
        // one of the three messages.
        fakeNow += 2 * ms;
        return LRESULT{0};
    });
    for (int i = 0; i < 3; ++i) PostMessageW(window, WM_USER, 0, 0);
    c.dispatchPendingMessages();
    EXPECT_EQ(handled, 1) << "one message even past the slice";
    // The handler already moved the clock by 2 ms, so 252 ms have passed since the pump began and
    // 250 since it ended. That nothing is pumped yet shows that the delay counts from the end.
    fakeNow += 250 * ms;
    c.dispatchPendingMessages();
    EXPECT_EQ(handled, 1);
    fakeNow += 1;
    c.dispatchPendingMessages();
    EXPECT_EQ(handled, 2);

    // Unset before the next condition is made, so that its delay comes from the automation server
    // default and not from the 250 ms.
    unsetenv(delayVariable);
    tzkhost::testing::setAutomationServer(true);
    Condition automation(fakeClock());
    // The first pump of a new condition runs without a delay and takes the last of the three
    // messages.
    automation.dispatchPendingMessages();
    EXPECT_EQ(handled, 3);
    PostMessageW(window, WM_USER, 0, 0);
    fakeNow += 1 * ms;
    automation.dispatchPendingMessages();
    EXPECT_EQ(handled, 3);
    fakeNow += 1;
    automation.dispatchPendingMessages();
    EXPECT_EQ(handled, 4) << "1 ms under an automation server";
    tzkhost::testing::destroyWindow(window);
}
