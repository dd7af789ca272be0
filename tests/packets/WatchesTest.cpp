/*
 * Checks when packet state events are published and how the watch record behind that decision is
 * made, shared and released. Packets that use the same event manager share one record, which tells
 * them whether a subscription fits an event type or one of its base types; without one, nothing is
 * built or published. Releasing an event manager's record affects only later lookups: older
 * packets go on working and the next packet causes a new record. The tests observe this through
 * publication counts, journal entries, watch counts and allocation counts.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "CountingAllocator.hpp"
#include "PacketTestSupport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "packets/Watches.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/Tzk.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"

using namespace tzk;
using nvutil::cmddistributor::IIPStateEventTypes;

namespace {

class WatchRecords : public tzktest::PacketTest {
  protected:
    // Goes through tzk_ on each call, so it follows a test that replaces the manager. A reference
    // kept across such a replacement would belong to the old one.
    EventMgr& em() { return *tzk_->getLocalEventMgr(); }
    // Counts journal entries by the name of the event type's getter: "Started" searches for
    // "IIPStateEventTypes::getStartedEventType> flag=1". The tag must therefore match the getter's
    // spelling exactly.
    static size_t published(std::string const& stateTag) {
        return journalCount("IIPStateEventTypes::get" + stateTag + "EventType> flag=1");
    }
    // Calls the six senders one after another whether or not a real packet would pass through all
    // these states, so each state has exactly one chance to be published.
    static void sendAllSix(DefaultPacketInfo& p) {
        p.sendStarted();
        p.sendSuspended();
        p.sendResumed();
        p.sendReactivated();
        p.sendRequeued();
        p.sendDiscarded();
    }
};

}  // namespace

TEST_F(WatchRecords, NothingIsBuiltOrPublishedWithoutASubscriber) {
    // Logging is set up before the packet is made, so the single entry expected below covers
    // making the packet as well as the send.
    tzkhost::testing::setLogLevelMask("tzk::Watches", 2);
    tzkhost::testing::captureLogs();
    auto p = task(1);
    // Read after the packet exists, so that only the effect of sendStarted() is measured.
    uint64_t const before = em().getPublicationCount();
    p->sendStarted();
    EXPECT_EQ(em().getPublicationCount(), before);
    auto const logs = tzkhost::testing::capturedLogs("tzk::Watches");
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the entry begins
    // with this text.
    EXPECT_EQ(logs[0].text.rfind(" flag=0 fl::diag::demangle<EventType>()=", 0), 0u)
        << logs[0].text;
    EXPECT_NE(logs[0].text.find("getStartedEventType"), std::string::npos);
}

// With logging off and nobody subscribed, the checks in front of a packet's state, last-packet
// and completed events and the manager's uncaught-interrupt event allocate nothing.
TEST_F(WatchRecords, UnsubscribedChecksAllocateNothing) {
    namespace cd = nvutil::cmddistributor;
    auto p = task(1);
    // Fetched before the counter starts, so that the lookup is not part of the measurement.
    auto const watches = getWatches(tzk_->getLocalEventMgr());
    uint64_t const before = em().getPublicationCount();
    {
        // Counts within this block only. Making the packet and the record happens before it, and
        // the packet is destroyed after it.
        tzktest::AllocationCounter const counter;
        // The || chain stops at the first true, but with no subscribers each check is false, so
        // all six are really run.
        bool const any = watches->hasSubscriptions<cd::IIPStartedEvent>() ||
                         watches->hasSubscriptions<cd::IIPSuspendedEvent>() ||
                         watches->hasSubscriptions<cd::IIPResumedEvent>() ||
                         watches->hasSubscriptions<cd::IIPReactivatedEvent>() ||
                         watches->hasSubscriptions<cd::IIPRequeuedEvent>() ||
                         watches->hasSubscriptions<cd::IIPDiscardedEvent>();
        EXPECT_FALSE(any);
        // The arguments are what an event would be built from. With no allocation allowed, the
        // watch has to be asked before anything is built from them.
        publishIfWatched<cd::detail::LastIIPEvent>(watches->token<cd::detail::LastIIPEvent>(), em(),
                                                   1, IDType(1, 1),
                                                   WhenToDequeue::DEQUEUE_AT_PROMPT);
        publishIfWatched<cd::IIPCompletedEvent>(watches->token<cd::IIPCompletedEvent>(), em(), 1,
                                                IDType(1, 1), WhenToDequeue::DEQUEUE_AT_PROMPT);
        tzk_->publishUncaughtInterrupt();
        EXPECT_EQ(counter.count().allocations, 0u);
    }
    EXPECT_EQ(em().getPublicationCount(), before);
}

TEST_F(WatchRecords, EachStateIsPublishedToItsOwnSubscribers) {
    auto p = task(1);
    // Two of the six states are subscribed to; the other four must stay at 0 although their
    // senders run too.
    em().subscribe(IIPStateEventTypes::getStartedEventType());
    em().subscribe(IIPStateEventTypes::getRequeuedEventType());
    sendAllSix(*p);
    EXPECT_EQ(published("Started"), 1u);
    EXPECT_EQ(published("Requeued"), 1u);
    for (char const* other : {"Suspended", "Resumed", "Reactivated", "Discarded"})
        EXPECT_EQ(published(other), 0u) << other;
}

TEST_F(WatchRecords, ASubscriptionToABaseTypeCountsForEveryState) {
    for (char16_t const* tag :
         {u"foundation::msg_svc::eventmgr::BaseEvent", u"::cmddistributor::IIPStateEvent"}) {
        // Each round needs a clean host and a new manager. Otherwise the first round's
        // subscription and journal entries would carry over and the counts of 1 would prove
        // nothing about the second tag.
        tzkhost::testing::reset();
        tzk_ = DefaultTzk::create(WylID(6), BvnID(2));
        em().subscribe(tag);
        auto p = task(1);
        sendAllSix(*p);
        for (char const* state :
             {"Started", "Suspended", "Resumed", "Reactivated", "Requeued", "Discarded"})
            EXPECT_EQ(published(state), 1u) << state;
    }
}

TEST_F(WatchRecords, PacketsOfOneEventManagerShareOneRecordMadeOnce) {
    uint64_t const before = em().getWatchCount();
    auto a = task(1);
    // The first packet adds nine watches and the second adds none, so the count stays at before +
    // 9.
    EXPECT_EQ(em().getWatchCount(), before + 9);
    auto b = task(2);
    EXPECT_EQ(em().getWatchCount(), before + 9);
    // A subscription made after the record was built is seen by the next state change.
    em().subscribe(IIPStateEventTypes::getResumedEventType());
    a->sendResumed();
    EXPECT_EQ(published("Resumed"), 1u);
}

TEST_F(WatchRecords, ReleasingARecordKeepsOldPacketsAndGivesNewOnesAFreshRecord) {
    Tzk::releaseResources(tzk_->getLocalEventMgr());  // before any record: nothing happens
    auto old = task(1);
    // Taken after the old packet made its record, so its nine watches are already included and the
    // check at the end sees only new ones.
    uint64_t const before = em().getWatchCount();
    Tzk::releaseResources(tzk_->getLocalEventMgr());
    Tzk::releaseResources(boost::shared_ptr<EventMgr>());  // no record: nothing
    em().subscribe(IIPStateEventTypes::getStartedEventType());
    // The subscription was made after the release, yet the old packet publishes: it still holds a
    // working record.
    old->sendStarted();
    EXPECT_EQ(published("Started"), 1u);
    auto fresh = task(2);
    // Nine further watches mean that the new packet did not pick up the released record but caused
    // a new one.
    EXPECT_EQ(em().getWatchCount(), before + 9);
}

// A manager's copy of its event manager's record gives what the map gives: the same record until
// it is released, then the one the map makes anew; another event manager's record is not taken
// from the copy.
TEST_F(WatchRecords, AManagersCopyFollowsTheMapThroughAReleaseAndOtherEventManagers) {
    auto const& local = tzk_->getLocalEventMgr();
    // A reference to the manager's own cache, not a separate object, so the calls below change
    // what the manager itself uses.
    WatchesCache& copy = tzk_->localWatches();
    auto const first = copy.get(local);
    EXPECT_EQ(first, getWatches(local));
    EXPECT_EQ(copy.get(local), first);

    Tzk::releaseResources(local);
    // The event manager is still the same one, so comparing event managers is not enough for the
    // cache; it also has to notice that its record was released.
    auto const fresh = copy.get(local);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh, getWatches(local));

    auto const other = nvutil::eventmgr::createRemoteEventMgr("other");
    EXPECT_EQ(copy.get(other), getWatches(other));
    // Asking for the local manager again after the other one checks that a lookup for one never
    // leaves a record that is then given out for the other.
    EXPECT_EQ(copy.get(local), getWatches(local));
    // This event manager was made by hand, with no manager whose end would release its record, so
    // the test does it.
    Tzk::releaseResources(other);
}

TEST_F(WatchRecords, ADiscardedPacketAnnouncesNothingAndIsNotAnswered) {
    // Subscribing to everything makes sure that the silence below comes from the discard and not
    // from missing subscribers.
    subscribeAll();
    {
        auto p = task(1);
        p->discard();
        sendAllSix(*p);
    }  // destroyed unfinished: still nothing
    for (char const* state :
         {"Started", "Suspended", "Resumed", "Reactivated", "Requeued", "Discarded"})
        EXPECT_EQ(published(state), 0u) << state;
    EXPECT_TRUE(replies(1).empty());
}

// Each manager's local event manager gets a watch record with its first packet; the manager's
// end releases it, so that ended contexts leave neither records nor event managers behind.
TEST_F(WatchRecords, EndedContextsLeaveNoRecordsOrEventManagersBehind) {
    constexpr uint32_t contexts = 1000;
    size_t const before = watchRecordCount();
    std::vector<boost::weak_ptr<EventMgr>> eventMgrs;
    // Keeps the fixture's manager alive while tzk_ is reused in the loop; it is put back
    // afterwards.
    auto const kept = tzk_;
    for (uint32_t i = 0; i < contexts; ++i) {
        WylID const id(20000 + i);
        {
            // Declared before the manager is created, so the scope is still in force when
            // tzk_.reset() ends that manager.
            nvutil::vm::VirtualMachineScope const scope(id, BvnID(1));
            tzk_ = DefaultTzk::create(id, BvnID(1));
            // Stored as weak pointers, since shared ones would themselves keep the event managers
            // alive and spoil the final count.
            eventMgrs.push_back(tzk_->getLocalEventMgr());
            // The returned packet pointer is a temporary that goes at the end of the statement,
            // before the manager is released.
            task(i + 1)->sendStarted();
            tzk_.reset();
        }
    }
    tzk_ = kept;
    EXPECT_EQ(watchRecordCount(), before);
    EXPECT_EQ(std::count_if(eventMgrs.begin(), eventMgrs.end(),
                            [](auto const& em) { return !em.expired(); }),
              0);
}
