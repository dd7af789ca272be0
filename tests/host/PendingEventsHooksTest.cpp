// The system queue's pending-events hooks: added, dispatched by kind, and taken off again, also
// by the hook that is being dispatched.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "services/sysq/Sysq.hpp"
#include "services/system_events/PpeCondition.hpp"

namespace {

using services::system_events::PpeDispatchHook;

// Counts its dispatches, runs what the test gives it during each, and says when it ends.
class CountingHook : public PpeDispatchHook {
  public:
    explicit CountingHook(bool* ended) : ended_(ended) {}
    ~CountingHook() override { *ended_ = true; }
    bool dispatchAll() override { return dispatch(); }
    bool dispatchOne() override { return dispatch(); }

    int dispatches = 0;
    std::function<void(CountingHook&)> during;

  private:
    bool dispatch() {
        if (during) during(*this);
        ++dispatches;  // after 'during': a hook taken off meanwhile must still be alive
        return true;
    }
    bool* ended_;
};

TEST(PendingEventsHooks, RemovedHooksAreNoLongerDispatchedAndEnd) {
    ASSERT_EQ(sysq::detail::processPendingEventsHookCount(), 0u);
    bool firstEnded = false;
    bool secondEnded = false;
    auto first = std::make_unique<CountingHook>(&firstEnded);
    auto second = std::make_unique<CountingHook>(&secondEnded);
    CountingHook* const one = first.get();
    CountingHook* const other = second.get();
    sysq::addProcessPendingEventsHook(std::move(first), false);
    sysq::addProcessPendingEventsHook(std::move(second), true);
    EXPECT_EQ(sysq::detail::processPendingEventsHookCount(), 2u);

    EXPECT_TRUE(sysq::detail::dispatchPendingEventsHooks(false, false));
    EXPECT_EQ(one->dispatches, 1);
    EXPECT_EQ(other->dispatches, 0);

    EXPECT_TRUE(sysq::removeProcessPendingEventsHook(one));
    EXPECT_TRUE(firstEnded);
    EXPECT_FALSE(sysq::removeProcessPendingEventsHook(one));
    EXPECT_EQ(sysq::detail::processPendingEventsHookCount(), 1u);
    EXPECT_FALSE(sysq::detail::dispatchPendingEventsHooks(false, true));

    EXPECT_TRUE(sysq::removeProcessPendingEventsHook(other));
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(sysq::detail::processPendingEventsHookCount(), 0u);
}

// A dispatch may end what takes the hook off (a queue manager shut down by the work it runs):
// the hook lives until its dispatch returns.
TEST(PendingEventsHooks, AHookTakenOffDuringItsDispatchEndsWhenTheDispatchReturns) {
    bool ended = false;
    auto hook = std::make_unique<CountingHook>(&ended);
    CountingHook* const running = hook.get();
    bool endedDuring = true;
    running->during = [&](CountingHook& self) {
        EXPECT_TRUE(sysq::removeProcessPendingEventsHook(&self));
        endedDuring = ended;
    };
    sysq::addProcessPendingEventsHook(std::move(hook), true);

    EXPECT_TRUE(sysq::detail::dispatchPendingEventsHooks(true, false));

    EXPECT_FALSE(endedDuring);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sysq::detail::dispatchPendingEventsHooks(true, false));
}

}  // namespace
