/*
 * Exercises event managers made by the factory functions: their identity and hashing, the
 * subscription counts kept for each tag, and the record of what was published. A publication can
 * leave a trace in the manager's own log, in the host's journal and with an observer; the first
 * two have separate switches, while the manager's counter keeps running either way. Watch tokens
 * and the manager read and change the same count for a tag. Those switches and the journal belong
 * to the host rather than to a manager, so the fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "CountingAllocator.hpp"

#include "foundation/diag/Demangle.hpp"
#include "foundation/msg_svc/threadutil/ConcurrentTBBHashMap.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/io/UncaughtInterruptEvent.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using foundation::msg_svc::eventmgr::BaseEvent;
using foundation::msg_svc::eventmgr::EventMgr;
using foundation::msg_svc::eventmgr::SubscriptionCountByTag;
using foundation::msg_svc::eventmgr::WatchToken;
using nvutil::cmddistributor::IDType;
using nvutil::contextmgr::BvnID;
using tzkhost::testing::Journal;

class EventMgrTest : public ::testing::Test {
  protected:
    // Several tests compare the whole journal or rely on recording being on, so anything left over
    // from an earlier test would make them fail.
    void SetUp() override { tzkhost::testing::reset(); }
};

TEST_F(EventMgrTest, KindsAndIdentity) {
    auto local = nvutil::eventmgr::createLocalEventMgr(BvnID(7));
    auto plain = nvutil::eventmgr::createLocalEventMgr();
    auto remote = nvutil::eventmgr::createRemoteEventMgr("client-1");
    EXPECT_EQ(local->getKind(), EventMgr::Kind::Local);
    EXPECT_TRUE(local->getBvnID() == BvnID(7));
    EXPECT_FALSE(plain->getBvnID());
    EXPECT_EQ(remote->getKind(), EventMgr::Kind::Remote);
    EXPECT_EQ(remote->getEndpoint(), "client-1");
    // Identifiers grow in order of creation, across local and remote managers alike: local was
    // made first, then plain, then remote.
    EXPECT_LT(local->getID(), plain->getID());
    EXPECT_LT(plain->getID(), remote->getID());

    EXPECT_TRUE(*local == *local);
    EXPECT_FALSE(*local == *plain);
    EXPECT_TRUE(*local != *remote);
    // A hash may collide in general; here two managers that exist at the same time are expected to
    // hash apart.
    EXPECT_NE(local->hash(), plain->hash());
}

TEST_F(EventMgrTest, SharedPointersAsMapKeys) {
    using Key = boost::shared_ptr<EventMgr>;
    // The map uses this policy for its keys. Null is a legal key: it hashes to 0 and equals only
    // another null, so the policy has to deal with null on either side before it looks at the
    // manager behind a pointer.
    foundation::msg_svc::threadutil::HashCompare<Key> policy;
    Key a = nvutil::eventmgr::createLocalEventMgr();
    Key alias = a;
    Key b = nvutil::eventmgr::createLocalEventMgr();
    EXPECT_EQ(policy.hash(Key()), 0u);
    EXPECT_TRUE(policy.equal(Key(), Key()));
    EXPECT_FALSE(policy.equal(Key(), a));
    EXPECT_FALSE(policy.equal(a, Key()));
    // Both pointers refer to one manager, so they are the same key; b points to a manager of its
    // own and is a different one.
    EXPECT_TRUE(policy.equal(a, alias));
    EXPECT_FALSE(policy.equal(a, b));

    foundation::msg_svc::threadutil::ConcurrentTBBHashMap<
        foundation::msg_svc::threadutil::ConcurrentMap<Key, std::shared_ptr<int>>>
        map;
    // The entry is made under one pointer and found through the other, which works only if hash
    // and equality agree on them.
    auto value = map.findOrInsert(a, [] { return std::make_shared<int>(1); });
    EXPECT_EQ(map.find(alias).value(), value);
    EXPECT_FALSE(map.find(b));
    // The null key goes through a real insert and erase as well. Erase returns the removed value
    // as an optional, so the check passes because an element was there, whatever its value.
    EXPECT_TRUE(map.insert({Key(), std::make_shared<int>(0)}));
    EXPECT_TRUE(map.erase(Key()));
}

TEST_F(EventMgrTest, TokensFollowSubscriptionsMadeLater) {
    auto em = nvutil::eventmgr::createLocalEventMgr();
    // Both tokens exist before anything subscribes. They must therefore read the live count of
    // their tag, since a count copied when the token was made would stay at 0.
    std::unique_ptr<WatchToken> token = em->watch(&SubscriptionCountByTag::watchFactory, u"t", {});
    std::unique_ptr<WatchToken> other = em->watch(&SubscriptionCountByTag::watchFactory, u"u", {});
    EXPECT_EQ(em->getWatchCount(), 2u);
    EXPECT_FALSE(token->hasSubscriptions());

    // Subscriptions to one tag add up instead of collapsing into a yes or no: two calls give a
    // count of 2, while the token for the other tag still sees none.
    em->subscribe(u"t");
    em->subscribe(u"t");
    EXPECT_TRUE(token->hasSubscriptions());
    EXPECT_EQ(token->getSubscriptionCount(), 2u);
    EXPECT_FALSE(other->hasSubscriptions());

    // Subscribing through a token counts under its tag.
    other->addSubscription();
    EXPECT_EQ(em->getSubscriptionCount(u"u"), 1u);
    // The first removal takes the count from 1 to 0 and succeeds. The second finds 0 and reports
    // false instead of wrapping the unsigned count.
    EXPECT_TRUE(other->removeSubscription());
    EXPECT_FALSE(other->removeSubscription());

    // Two subscriptions allow exactly two successful removals. The third fails, and so does a tag
    // that nobody ever subscribed to; neither is treated as an error.
    EXPECT_TRUE(em->unsubscribe(u"t"));
    EXPECT_TRUE(em->unsubscribe(u"t"));
    EXPECT_FALSE(em->unsubscribe(u"t"));
    EXPECT_FALSE(em->unsubscribe(u"never"));
    EXPECT_FALSE(token->hasSubscriptions());
    EXPECT_EQ(em->getSubscriptionCount(u"t"), 0u);

    // Subscriptions are per event manager.
    auto second = nvutil::eventmgr::createLocalEventMgr();
    second->subscribe(u"t");
    EXPECT_FALSE(token->hasSubscriptions());

    // A missing watch factory is refused when watch is called, not later when the token is used.
    EXPECT_THROW(em->watch(nullptr, {}, {}), std::invalid_argument);
}

TEST_F(EventMgrTest, PublishRecordsEventsFlagsAndJournal) {
    auto em = nvutil::eventmgr::createLocalEventMgr();
    auto started = boost::make_shared<nvutil::cmddistributor::IIPStartedEvent const>(IDType(1, 2));
    em->publish(started, 1);
    em->publish(boost::make_shared<nvutil::io::UncaughtInterruptEvent const>(), 0);
    // A null event throws and leaves no trace: the count and the log below stay at 2, and the
    // journal has no third entry.
    EXPECT_THROW(em->publish(nullptr, 0), std::invalid_argument);

    EXPECT_EQ(em->getPublicationCount(), 2u);
    auto log = em->getPublications();
    ASSERT_EQ(log.size(), 2u);
    // The log holds the very pointer that was published, so the comparison is by identity and not
    // by content.
    EXPECT_EQ(log[0].event, started);
    EXPECT_EQ(log[0].flag, 1u);
    EXPECT_NE(dynamic_cast<nvutil::io::UncaughtInterruptEvent const*>(log[1].event.get()), nullptr);
    EXPECT_EQ(log[1].flag, 0u);

    std::string const em_ = " em=" + std::to_string(em->getID());
    // The journal text ends with an identifier only for an event that carries one: IDType(1, 2)
    // becomes id=1:2, and the interrupt event has no such part.
    EXPECT_EQ(Journal::entries(),
              (std::vector<std::string>{
                  "publish " + fl::diag::demangle<nvutil::cmddistributor::IIPStartedEvent>() +
                      " flag=1" + em_ + " id=1:2",
                  "publish nvutil::io::UncaughtInterruptEvent flag=0" + em_}));
}

TEST_F(EventMgrTest, PublicationsAreCountedButNotKeptWhileRecordingIsOff) {
    auto em = nvutil::eventmgr::createLocalEventMgr();
    auto const kept =
        boost::make_shared<nvutil::cmddistributor::IIPStartedEvent const>(IDType(1, 1));
    em->publish(kept, 1);
    // From here on a manager still counts publications but no longer keeps them: two are
    // published, the counter says 2, and the log holds only the first.
    tzkhost::testing::setPublicationRecording(false);
    EXPECT_FALSE(tzkhost::testing::publicationRecording());
    em->publish(boost::make_shared<nvutil::cmddistributor::IIPStartedEvent const>(IDType(1, 2)), 1);

    EXPECT_EQ(em->getPublicationCount(), 2u);
    auto const log = em->getPublications();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event, kept);
    // The journal has a switch of its own.
    EXPECT_EQ(Journal::count("publish "), 2u);

    // Reset also turns recording back on, so a test that switches it off cannot affect the next
    // one.
    tzkhost::testing::reset();
    EXPECT_TRUE(tzkhost::testing::publicationRecording());
}

TEST_F(EventMgrTest, QuietPublicationAllocatesNothingAndObserversStillSeeIt) {
    auto em = nvutil::eventmgr::createRemoteEventMgr("client");
    // The event is built before the counter starts, so that its own allocation is not charged to
    // publish.
    auto const event =
        boost::make_shared<nvutil::cmddistributor::IIPStartedEvent const>(IDType(1, 1));
    // Both switches must be off for this check, because the log and the journal would each have to
    // store an entry.
    tzkhost::testing::setPublicationRecording(false);
    Journal::setRecording(false);
    {
        tzktest::AllocationCounter const counter;
        em->publish(event, 1);
        // A manager that nobody watched has no subscription table, and asking it makes none.
        EXPECT_EQ(em->getSubscriptionCount(u"t"), 0u);
        EXPECT_FALSE(em->unsubscribe(u"t"));
        EXPECT_EQ(counter.count().allocations, 0u);
        // The counter counts: a zero above is not a counter that misses allocations.
        auto const probe = std::make_unique<std::string>(64, 'x');
        // One allocation is for the string object and one for its 64 characters, which are too
        // many for the storage inside the object.
        EXPECT_EQ(counter.count().allocations, 2u);
    }
    EXPECT_EQ(em->getPublicationCount(), 1u);

    // An observer sees every publication with its text, whatever is recorded.
    std::vector<std::string> seen;
    // With an observer installed the text has to be built again, so the check for no allocations
    // must come before this point.
    tzkhost::testing::setPublishObserver(
        [&seen](EventMgr const&, BaseEvent const&, std::string const& text) {
            seen.push_back(text);
        });
    em->publish(event, 0);
    EXPECT_EQ(seen, std::vector<std::string>{
                        "publish " + fl::diag::demangle<nvutil::cmddistributor::IIPStartedEvent>() +
                        " flag=0 em=" + std::to_string(em->getID()) + " id=1:1"});
    // Both switches are still off: the second publication reached the observer and the counter,
    // but neither the log nor the journal.
    EXPECT_EQ(em->getPublicationCount(), 2u);
    EXPECT_TRUE(em->getPublications().empty());
    EXPECT_TRUE(Journal::entries().empty());
}

TEST_F(EventMgrTest, ConcurrentPublishAndSubscribe) {
    auto em = nvutil::eventmgr::createRemoteEventMgr();
    constexpr int threads = 6;
    constexpr int perThread = 200;
    // The latch opens when all six threads have arrived, so their first watch calls on a manager
    // without a subscription table fall close together.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            auto token = em->watch(&SubscriptionCountByTag::watchFactory, u"tag", {});
            for (int i = 0; i < perThread; ++i) {
                em->subscribe(u"tag");
                em->publish(
                    boost::make_shared<nvutil::cmddistributor::IIPQueuedEvent const>(IDType(t, i)),
                    1);
                // This holds whatever the other threads do: the thread has just subscribed itself,
                // and nobody unsubscribes in this test.
                EXPECT_TRUE(token->hasSubscriptions());
            }
        });
    }
    for (auto& w : workers) w.join();
    // Six threads with 200 rounds each make 1200. An update lost between threads would leave one
    // of these three totals short.
    EXPECT_EQ(em->getPublicationCount(), uint64_t(threads * perThread));
    EXPECT_EQ(em->getPublications().size(), size_t(threads * perThread));
    EXPECT_EQ(em->getSubscriptionCount(u"tag"), uint64_t(threads * perThread));
}

TEST_F(EventMgrTest, RequestIdIsPerThread) {
    nvutil::cmddistributor::RequestIdAdapter adapter;
    EXPECT_EQ(adapter.getRequestId(), IDType());
    nvutil::cmddistributor::RequestIdAdapter::setRequestId(IDType(3, 4));
    EXPECT_EQ(adapter.getRequestId(), IDType(3, 4));
    // The async launch policy runs this on another thread, where the identifier must still be the
    // default although this thread has set 3:4. The call to get waits for it before the reset
    // below.
    std::async(std::launch::async, [] {
        EXPECT_EQ(nvutil::cmddistributor::RequestIdAdapter().getRequestId(), IDType());
    }).get();
    EXPECT_EQ(Journal::find("requestId 3:4"), 0);
    tzkhost::testing::reset();
    EXPECT_EQ(adapter.getRequestId(), IDType());
}

TEST(Demangle, RendersTypeNames) {
    EXPECT_EQ(fl::diag::demangle<nvutil::io::UncaughtInterruptEvent>(),
              "nvutil::io::UncaughtInterruptEvent");
    char const* raw = typeid(nvutil::io::UncaughtInterruptEvent).name();
    // With false the name comes back as it was given. With true, a text that cannot be demangled
    // is also returned unchanged instead of raising an error.
    EXPECT_EQ(fl::diag::demangle_typeid_name(raw, false), raw);
    EXPECT_EQ(fl::diag::demangle_typeid_name("not a mangled name", true), "not a mangled name");
    // This type demangles to a longer name than the one written here, with the qualified name of a
    // function inside it. That is why the publication tests build their expected text with
    // demangle instead of a literal.
    EXPECT_NE(fl::diag::demangle<nvutil::cmddistributor::IIPStartedEvent>().find(
                  "IIPStateEventTypes::getStartedEventType"),
              std::string::npos);
}

}  // namespace
