#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../dequeue/DequeueFixture.hpp"
#include "EnqueueTestSupport.hpp"
#include "Tolvarind/System.hpp"
#include "nvutil/contextmgr/WylID.hpp"
#include "services/WorkspaceEvents.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "ut/InterruptMode.hpp"

using namespace dequeuetest;
using Strings = std::vector<std::string>;
using tzkhost::testing::Journal;

namespace {

constexpr char loopEvent[] = "publish nvutil::cmddistributor::DebugLoopEvent";

WhenToDequeue M(uint32_t m) {
    return WhenToDequeue(m);
}

// The host asking the library to process one user event, as its services library does.
void processOneUserEvent() {
    ASSERT_TRUE(services::detail::processOneUserEvent()) << "the library registered no callback";
}

// The manager of the default context is the current one, which the callback acts on.
class UserEvents : public QueueFixture {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        tzk = tzk::DefaultTzk::create(nvutil::contextmgr::BlessedWylID, tzk::BvnID(1));
        ASSERT_EQ(tzk::getCurrentDefaultTzk(), tzk);
    }

    Strings queued() { return tzk::DefaultTzkTestAccess::queueLabels(*tzk); }
};

}  // namespace

TEST_F(UserEvents, OnePendingEventsPacketRunsAndOtherModesStayQueued) {
    queue(M(3), "prompt");
    queue(M(2), "pause");
    queue(M(1), "e1");
    queue(M(1), "e2");
    processOneUserEvent();
    EXPECT_EQ(runs(), Strings{"e1 mode=1 previous=none"});
    EXPECT_EQ(queued(), (Strings{"prompt", "pause", "e2"}));
    // The run is a debug loop of its own: announced before it, and its end after it.
    long const start = Journal::find(loopEvent);
    long const run = Journal::find("packet e1 execute");
    EXPECT_GE(start, 0);
    EXPECT_GT(run, start);
    EXPECT_GT(Journal::find(loopEvent, start + 1), run);
    // No wake-up is pending for the second one: the queue is looked at before any wait.
    processOneUserEvent();
    EXPECT_EQ(runs(), (Strings{"e1 mode=1 previous=none", "e2 mode=1 previous=none"}));
}

TEST_F(UserEvents, WithNoneQueuedItWaitsForOneThroughWakeUpsOfOtherWork) {
    std::thread requester([&] {
        // The first wake-up finds only a prompt packet, the callback waits again.
        queue(M(3), "prompt");
        tzk->requestWakeup();
        queue(M(1), "event");
        tzk->requestWakeup();
    });
    processOneUserEvent();
    requester.join();
    EXPECT_EQ(runs(), Strings{"event mode=1 previous=none"});
    EXPECT_EQ(queued(), Strings{"prompt"});
}

TEST_F(UserEvents, ItEndsWhenTheManagerShutsDownWhileItWaits) {
    std::thread other([&] { tzk->shutdown(); });
    processOneUserEvent();
    other.join();
    EXPECT_TRUE(runs().empty());
}

TEST_F(UserEvents, APendingInterruptTakesNothing) {
    queue(M(1), "event");
    utInterruptState::SetTzkInterruptPending(tzk->getInterruptStateData(), true);
    EXPECT_THROW(services::detail::processOneUserEvent(), Tolvarind::System::InterruptException);
    EXPECT_EQ(queued(), Strings{"event"});
    EXPECT_EQ(Journal::count(loopEvent), 2u) << "the loop's end is announced on the way out";
}

TEST_F(UserEvents, WithoutACurrentManagerNothingHappens) {
    queue(M(1), "event");
    tzkhost::testing::setStandaloneMode(true);
    ASSERT_FALSE(tzk::getCurrentDefaultTzk());
    processOneUserEvent();
    EXPECT_EQ(queued(), Strings{"event"});
    EXPECT_EQ(Journal::count(loopEvent), 0u) << "no loop is opened";
}
