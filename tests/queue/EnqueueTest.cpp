// Entering the queue: counts, the queued events, the front of the queue, markers, wake-ups.
#include <chrono>

#include "EnqueueTestSupport.hpp"
#include "packets/MarkerPacketInfo.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace enqtest {
namespace {

using nvutil::cmddistributor::IIPQueuedEvent;
using nvutil::cmddistributor::detail::NamedIIPQueuedEvent;

class EnqueueTest : public QueueFixture {
  protected:
    // Puts a packet on the execution stack as a dequeue would while it runs.
    boost::shared_ptr<FakePacket> pushRunning(std::string label, WhenToDequeue mode) {
        auto packet = FakePacket::make(std::move(label), IDType(900, 0));
        DefaultTzkTestAccess::pushExecuting(*tzk_, TzkQueueEntry(mode, packet, u"", u"", {}));
        return packet;
    }
    // Whether the pending-events condition was woken since the last look.
    bool woken() { return tzk_->getPpeCondition()->timed_wait(std::chrono::milliseconds(0)); }
};

TEST_F(EnqueueTest, CountsFollowEveryWayInAndOutOfTheQueue) {
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT, u"a");
    deliverPacket(2, WTD::DEQUEUE_AT_PROMPT);
    deliverPacket(3, WTD::DEQUEUE_AT_IDLE, u"a");
    deliverPacket(4, WTD::DEQUEUE_NONE, u"b");
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 2u);
    EXPECT_EQ(count(WTD::DEQUEUE_AT_IDLE), 1u);
    EXPECT_EQ(count(WTD::DEQUEUE_NONE), 1u);  // counted, though no dequeue point admits it
    EXPECT_EQ(named(u"a"), 2u);
    EXPECT_EQ(named(u"b"), 1u);
    EXPECT_EQ(DefaultTzkTestAccess::namedEntries(*tzk_), 2u);

    pushRunning("r", WTD::DEQUEUE_AT_PROMPT);
    EXPECT_TRUE(tzk_->pushFront(FakePacket::make("f", IDType(5, 0)), WTD::DEQUEUE_AT_PROMPT, u"b"));
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 3u);
    EXPECT_EQ(named(u"b"), 2u);

    EXPECT_EQ(tzk_->cancel(IDType(1, 0), false), cmddistributor::IIPCancelReply::DISCARDED);
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 2u);
    EXPECT_EQ(named(u"a"), 1u);
    EXPECT_EQ(tzk_->cancel(IDType(4, 0), false), cmddistributor::IIPCancelReply::DISCARDED);
    EXPECT_EQ(named(u"b"), 1u);

    tzk_->flushQueued(inExecutionStatus{4});
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::namedEntries(*tzk_), 0u);
}

// One event per queued packet on the manager's own event manager, and only for subscribers:
// the named-queued event for a packet with group names, else the queued event.
TEST_F(EnqueueTest, AnnouncesEachPacketWithOneQueuedOrNamedQueuedEvent) {
    struct Case {
        char const* what;
        std::vector<std::string> groups;
        std::u16string subscribedTag;
        bool expectNamed;
        bool expectPlain;
    };
    std::vector<Case> const cases = {
        {"plain, queued watched", {}, IIPStateEventTypes::getQueuedEventType(), false, true},
        {"plain, named watched", {}, IIPStateEventTypes::getNamedQueuedEventType(), false, false},
        {"plain, unwatched", {}, u"", false, false},
        {"grouped, named watched",
         {"g1", "g2"},
         IIPStateEventTypes::getNamedQueuedEventType(),
         true,
         false},
        // The named-queued event is a queued event, so a queued subscriber receives it.
        {"grouped, queued watched",
         {"g1", "g2"},
         IIPStateEventTypes::getQueuedEventType(),
         true,
         false},
        {"grouped, unwatched", {"g1", "g2"}, u"", false, false},
    };
    uint64_t id = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const em = tzk_->getLocalEventMgr();
        if (!c.subscribedTag.empty()) em->subscribe(c.subscribedTag);
        size_t const before = em->getPublications().size();
        auto f = packetFields(++id, WTD::DEQUEUE_AT_PROMPT, wylid_);
        f.groupNames = c.groups;
        deliver(std::move(f));

        auto const published = em->getPublications();
        ASSERT_EQ(published.size() - before, (c.expectNamed || c.expectPlain) ? 1u : 0u);
        if (c.expectNamed || c.expectPlain) {
            auto const& last = published.back();
            EXPECT_EQ(last.flag, 1u);
            auto const named = boost::dynamic_pointer_cast<NamedIIPQueuedEvent const>(last.event);
            auto const queued = boost::dynamic_pointer_cast<IIPQueuedEvent const>(last.event);
            ASSERT_TRUE(queued);
            EXPECT_EQ(queued->getID(), IDType(id, 0));
            EXPECT_EQ(static_cast<bool>(named), c.expectNamed);
            if (named) {
                EXPECT_EQ(named->getGroupNames(), c.groups);
            }
        }
        if (!c.subscribedTag.empty()) em->unsubscribe(c.subscribedTag);
    }
    EXPECT_EQ(queue().size(), cases.size());
}

TEST_F(EnqueueTest, PushFrontPutsTheFollowUpFirstAndTakesTheFinishingPacketOffTheStack) {
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    deliverPacket(2, WTD::DEQUEUE_AT_PROMPT);
    tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getQueuedEventType());
    pushRunning("r", WTD::DEQUEUE_AT_PROMPT);

    EXPECT_TRUE(tzk_->pushFront(FakePacket::make("f", IDType(3, 0)), WTD::DEQUEUE_AT_PROMPT, u"n"));

    EXPECT_EQ(queue(), (std::vector<std::string>{"f", "p1", "p2"}));
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 0u);
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 3u);
    EXPECT_EQ(named(u"n"), 1u);
    // The caller announces its follow-up itself.
    EXPECT_TRUE(tzk_->getLocalEventMgr()->getPublications().empty());
}

TEST_F(EnqueueTest, PushFrontWithoutItsFinishingPacketOnTopQueuesAndCountsNothing) {
    // Another thread may flush the stack or shut the manager down before the finishing packet
    // requeues its line: a state it can legally cause, refused and left as it was.
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    EXPECT_FALSE(
        tzk_->pushFront(FakePacket::make("f", IDType(3, 0)), WTD::DEQUEUE_AT_PROMPT, u"n"));
    auto const other = FakePacket::make("o", IDType(4, 0));
    pushRunning("r", WTD::DEQUEUE_AT_PROMPT);
    EXPECT_FALSE(tzk_->pushFront(FakePacket::make("f", IDType(3, 0)), WTD::DEQUEUE_AT_PROMPT, u"n",
                                 other.get()));
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 1u);
    EXPECT_EQ(queue(), std::vector<std::string>{"p1"});
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 1u);
    EXPECT_EQ(named(u"n"), 0u);
}

// A delivery that saw the manager running, and reaches the queue after shutdown emptied it, is
// discarded and answered instead of left in a queue that nothing takes from any more.
TEST_F(EnqueueTest, APacketThatReachesTheQueueAfterShutdownIsDiscarded) {
    tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getQueuedEventType());
    tzk_->shutdown();
    tzk_->enqueueEntry(WTD::DEQUEUE_AT_PROMPT, FakePacket::make("late", IDType(5, 0)), u"n", u"",
                       {}, {});
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(named(u"n"), 0u);
    EXPECT_EQ(journalCount("packet late sendDiscarded"), 1u);
    EXPECT_TRUE(tzk_->getLocalEventMgr()->getPublications().empty());
}

TEST_F(EnqueueTest, AMarkerIsAnOrdinaryEntryUnlessTheManagerIsShutDown) {
    tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getQueuedEventType());
    auto const marker = tzk_->enqueueMarker(WTD::DEQUEUE_AT_PAUSE, u"m");
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->hasExecuted());
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PAUSE), 1u);
    EXPECT_EQ(named(u"m"), 1u);
    auto const published = tzk_->getLocalEventMgr()->getPublications();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(boost::dynamic_pointer_cast<IIPQueuedEvent const>(published[0].event)->getID(),
              IDType(0, 0));

    tzk_->shutdown();
    auto const late = tzk_->enqueueMarker(WTD::DEQUEUE_AT_PAUSE, u"m");
    ASSERT_TRUE(late);
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_TRUE(queue().empty());
}

TEST_F(EnqueueTest, ACoalescablePacketIsQueuedWhenNoCoalescerDropsIt) {
    auto f = packetFields(1, WTD::DEQUEUE_AT_PROMPT, wylid_);
    f.coalescerName = u"figures";
    deliver(std::move(f));
    EXPECT_EQ(queue(), std::vector<std::string>{"p1"});
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 1u);
    EXPECT_EQ(journalCount("packet p1 sendDiscarded"), 0u);
}

TEST_F(EnqueueTest, WakesTheInterpreterForEveryModeThatADequeuePointServes) {
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, true);
    ASSERT_FALSE(woken());
    for (uint32_t mode = 0; mode <= 7; ++mode) {
        SCOPED_TRACE(mode);
        deliverPacket(mode + 1, static_cast<WhenToDequeue>(mode));
        EXPECT_EQ(woken(), mode != 0);
    }
    EXPECT_EQ(tzk_->getTotalPacketCount(), 8u);
}

}  // namespace
}  // namespace enqtest
