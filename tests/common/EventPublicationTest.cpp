/*
 * Tests how events reach an event manager: conditionally through publishIfSubscribed and
 * publishIfWatched, or unconditionally through publishEvent. A watch token counts subscriptions
 * under its event type's tag and the tags of its parent types, and the conditional calls build an
 * event only when that count is not zero. The table from watchedTypes states the expected tags and
 * parent chains, against which the tag and chain tests run. The other tests read the manager's
 * publication log, and look at the caller's arguments to see whether they were moved from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CountingAllocator.hpp"
#include "common/EventPublication.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/utils/InputRequestEvent.hpp"
#include "nvutil/utils/TzkPermissionsToRunChangedEvent.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

// An event that counts its constructions, watched under a tag of its own below BaseEvent.
struct CountedEvent : foundation::msg_svc::eventmgr::BaseEvent {
    // Shared by all tests in the process, so a test sets it to zero before counting.
    static inline std::atomic<int> constructions{0};
    // Writing through the reference shows that the caller's own string, not a copy, reached the
    // constructor.
    explicit CountedEvent(std::string& seen) {
        ++constructions;
        seen = "built";
    }
};

}  // namespace

// The specialisation has to stand in a namespace enclosing the template, hence the break in the
// unnamed one, and before the first use of CountedEvent as a watched type. Parent links the type
// to BaseEvent, so a subscription there counts for it as well.
template <>
struct foundation::msg_svc::eventmgr::detail::WatchedEventType<CountedEvent> {
    using Parent = BaseEvent;
    static std::u16string typeTag() { return u"test::CountedEvent"; }
};

namespace {

namespace em_ns = foundation::msg_svc::eventmgr;
namespace cd = nvutil::cmddistributor;
using cd::IDType;
using cd::IIPStateEventTypes;
using em_ns::BaseEvent;
using em_ns::EventMgr;
using em_ns::WatchToken;
using em_ns::detail::eventTypeTag;

// One row per watched event type: its tag as the event manager counts it, and its chain of
// types, root first.
struct Watched {
    // Compared as plain text with the entries of other rows' chains, so it must be spelled exactly
    // as it is there.
    std::string name;
    std::u16string tag;
    // Ends with the row's own name, which makes a subscription to the type itself count too.
    std::vector<std::string> chain;
    // Hides the event type behind one signature, so that rows of different types fit into one
    // vector and can be looped over.
    std::function<std::unique_ptr<WatchToken>(EventMgr&)> makeToken;
};

// Builds a row and checks on the way that the tag the library derives for E equals the one written
// in the table. Since the table is built on first use, a wrong tag is reported in whichever test
// asks for the rows first.
template <class E>
Watched watched(std::string name, std::u16string tag, std::vector<std::string> chain) {
    EXPECT_EQ(eventTypeTag<E>(), tag) << name;
    // The lambda captures nothing; E alone decides which token it makes, and the manager is passed
    // in at each call.
    return {std::move(name), std::move(tag), std::move(chain),
            [](EventMgr& em) { return em_ns::makeWatchToken<E>(em); }};
}

std::vector<Watched> const& watchedTypes() {
    // Built once by the lambda called on the spot, then shared by reference, so the expectations
    // inside watched run once per process.
    static std::vector<Watched> const rows = [] {
        std::vector<std::string> const base{"BaseEvent"};
        std::vector<std::string> const state{"BaseEvent", "IIPStateEvent"};
        // Takes the chain by value, so base and state stay as they are for the next row. Nested
        // calls add levels: with(with(state, "Queued"), "NamedIIPQueuedEvent") gives BaseEvent,
        // IIPStateEvent, Queued, NamedIIPQueuedEvent.
        auto with = [](std::vector<std::string> chain, std::string last) {
            chain.push_back(std::move(last));
            return chain;
        };
        return std::vector<Watched>{
            watched<BaseEvent>("BaseEvent", u"foundation::msg_svc::eventmgr::BaseEvent", base),
            watched<cd::IIPStateEvent>("IIPStateEvent", u"::cmddistributor::IIPStateEvent", state),
            watched<cd::IIPQueuedEvent>("Queued", IIPStateEventTypes::getQueuedEventType(),
                                        with(state, "Queued")),
            watched<cd::IIPStartedEvent>("Started", IIPStateEventTypes::getStartedEventType(),
                                         with(state, "Started")),
            watched<cd::IIPSuspendedEvent>("Suspended", IIPStateEventTypes::getSuspendedEventType(),
                                           with(state, "Suspended")),
            watched<cd::IIPResumedEvent>("Resumed", IIPStateEventTypes::getResumedEventType(),
                                         with(state, "Resumed")),
            watched<cd::IIPRequeuedEvent>("Requeued", IIPStateEventTypes::getRequeuedEventType(),
                                          with(state, "Requeued")),
            watched<cd::IIPReactivatedEvent>("Reactivated",
                                             IIPStateEventTypes::getReactivatedEventType(),
                                             with(state, "Reactivated")),
            watched<cd::IIPDiscardedEvent>("Discarded", IIPStateEventTypes::getDiscardedEventType(),
                                           with(state, "Discarded")),
            watched<cd::detail::NamedIIPQueuedEvent>(
                "NamedIIPQueuedEvent", IIPStateEventTypes::getNamedQueuedEventType(),
                with(with(state, "Queued"), "NamedIIPQueuedEvent")),
            watched<cd::IIPCompletedEvent>("IIPCompletedEvent",
                                           IIPStateEventTypes::getCompletedEventType(),
                                           with(state, "IIPCompletedEvent")),
            watched<cd::detail::LastIIPEvent>("LastIIPEvent",
                                              IIPStateEventTypes::getLastEventType(),
                                              with(state, "LastIIPEvent")),
            watched<nvutil::io::UncaughtInterruptEvent>("UncaughtInterruptEvent",
                                                        u"nvutil::io::UncaughtInterruptEvent",
                                                        with(base, "UncaughtInterruptEvent")),
            watched<nvutil::io::PrintableErrorEvent>("PrintableErrorEvent",
                                                     u"nvutil::io::PrintableErrorEvent",
                                                     with(base, "PrintableErrorEvent")),
            watched<cd::DebugLoopEvent>("DebugLoopEvent", u"cmddistributor::DebugLoopEvent",
                                        with(base, "DebugLoopEvent")),
            watched<Tolvarind::ExecutionEvents::ExitDebuggerEvent>(
                "ExitDebuggerEvent", u"::Tolvarind::ExecutionEvents::ExitDebuggerEvent",
                with(with(base, "DebugLoopEvent"), "ExitDebuggerEvent")),
        };
    }();
    return rows;
}

class EventPublication : public ::testing::Test {
  protected:
    // em_ is created by its member initialiser when the fixture is constructed, so this reset runs
    // after the manager exists.
    void SetUp() override { tzkhost::testing::reset(); }
    boost::shared_ptr<EventMgr> em_ = nvutil::eventmgr::createLocalEventMgr();
};

TEST_F(EventPublication, TagsAreDistinct) {
    std::vector<std::u16string> tags;
    for (auto const& w : watchedTypes()) tags.push_back(w.tag);
    std::sort(tags.begin(), tags.end());
    // unique drops only neighbouring duplicates, so the sort has to come first. It returns the end
    // exactly when no tag occurs twice.
    EXPECT_EQ(std::unique(tags.begin(), tags.end()), tags.end());
    // Guards against a row lost from the table; adding a watched type means raising this number.
    EXPECT_EQ(tags.size(), 16u);
}

// A subscription under the tag of any type in a watched type's chain, and only such a one, makes
// that type count as subscribed.
TEST_F(EventPublication, SubscriptionsCountThroughTheTypeChain) {
    for (auto const& subscribed : watchedTypes()) {
        // A fresh manager for each subscribed type, since subscriptions left from an earlier row
        // would make other types count as subscribed.
        auto em = nvutil::eventmgr::createLocalEventMgr();
        em->subscribe(subscribed.tag);
        for (auto const& asked : watchedTypes()) {
            // Subscriptions reach downwards only. With Queued subscribed, NamedIIPQueuedEvent has
            // it in its chain and counts, while Started and the parent IIPStateEvent do not. All
            // 16 by 16 pairs are checked.
            bool const inChain = std::find(asked.chain.begin(), asked.chain.end(),
                                           subscribed.name) != asked.chain.end();
            EXPECT_EQ(asked.makeToken(*em)->hasSubscriptions(), inChain)
                << "subscribed to " << subscribed.name << ", asked for " << asked.name;
        }
    }
}

TEST_F(EventPublication, SubscriptionCountSumsTheLevels) {
    em_->subscribe(eventTypeTag<BaseEvent>());
    em_->subscribe(eventTypeTag<BaseEvent>());
    em_->subscribe(eventTypeTag<cd::IIPStateEvent>());
    em_->subscribe(IIPStateEventTypes::getStartedEventType());
    em_->subscribe(IIPStateEventTypes::getStartedEventType());
    em_->subscribe(IIPStateEventTypes::getQueuedEventType());  // another branch: not counted
    auto started = em_ns::makeWatchToken<cd::IIPStartedEvent>(*em_);
    // Two for BaseEvent, one for IIPStateEvent and two for Started make 5.
    EXPECT_EQ(started->getSubscriptionCount(), 5u);
    // The root has no level above it, and the subscriptions to types below it are left out, so
    // just its own two remain.
    EXPECT_EQ(em_ns::makeWatchToken<BaseEvent>(*em_)->getSubscriptionCount(), 2u);

    // The token's own subscription operations act on its type's own tag only.
    started->addSubscription();
    // Started's own count goes from 2 to 3 while BaseEvent keeps its 2, so the sum seen by the
    // token grows from 5 to 6. Removing the subscription brings it back to 5.
    EXPECT_EQ(em_->getSubscriptionCount(IIPStateEventTypes::getStartedEventType()), 3u);
    EXPECT_EQ(em_->getSubscriptionCount(eventTypeTag<BaseEvent>()), 2u);
    EXPECT_EQ(started->getSubscriptionCount(), 6u);
    EXPECT_TRUE(started->removeSubscription());
    EXPECT_EQ(started->getSubscriptionCount(), 5u);
}

TEST_F(EventPublication, TokenMadeBeforeASubscriptionSeesIt) {
    // The token is made while nobody has subscribed, and it must follow later changes at a parent
    // level: Queued is the parent of NamedIIPQueuedEvent. A token that stored the answer when it
    // was made would fail both later checks.
    auto named = em_ns::makeWatchToken<cd::detail::NamedIIPQueuedEvent>(*em_);
    EXPECT_FALSE(named->hasSubscriptions());
    em_->subscribe(IIPStateEventTypes::getQueuedEventType());
    EXPECT_TRUE(named->hasSubscriptions());
    em_->unsubscribe(IIPStateEventTypes::getQueuedEventType());
    EXPECT_FALSE(named->hasSubscriptions());
}

TEST_F(EventPublication, NothingIsBuiltWithoutASubscriber) {
    CountedEvent::constructions = 0;
    std::string seen;
    // seen is passed as an lvalue because the constructor of CountedEvent takes a non-const
    // reference.
    tzk::publishIfSubscribed<CountedEvent>(*em_, 1, seen);
    EXPECT_EQ(CountedEvent::constructions, 0);

    std::vector<std::string> groups{"a", "b"};
    std::u16string text = u"boom";
    cd::RuntimeException error;
    // std::move is only a cast; the vector is emptied when an event's constructor takes it. As no
    // event is built here, groups and text must keep their contents, which the checks below rely
    // on.
    tzk::publishIfSubscribed<cd::detail::NamedIIPQueuedEvent>(*em_, 1, IDType(1, 1),
                                                              std::move(groups));
    tzk::publishIfSubscribed<nvutil::io::PrintableErrorEvent>(*em_, 0, IDType(1, 1), error,
                                                              std::move(text));
    EXPECT_EQ(groups, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text, u"boom");
    EXPECT_EQ(em_->getPublicationCount(), 0u);

    // A subscription to a sibling type changes nothing.
    em_->subscribe(IIPStateEventTypes::getNamedQueuedEventType());
    // Subscriptions do not count upwards: NamedIIPQueuedEvent has Queued in its chain, but not the
    // other way round, so a plain queued event still has no subscriber.
    tzk::publishIfSubscribed<cd::IIPQueuedEvent>(*em_, 1, IDType(1, 1));
    EXPECT_EQ(em_->getPublicationCount(), 0u);
}

// A publication through an event manager's kept token allocates nothing while nobody
// subscribed (the counting allocator counts every new of this thread); the kept token still
// sees a subscription made after it.
TEST_F(EventPublication, AnUnsubscribedPublicationAllocatesNothing) {
    // The watches and the vector are made before the counter starts, so whatever they allocate
    // stays out of the count.
    tzk::EventWatch<cd::IIPQueuedEvent> const queued(*em_);
    tzk::EventWatch<cd::detail::NamedIIPQueuedEvent> const named(*em_);
    tzk::EventWatch<nvutil::io::UncaughtInterruptEvent> const uncaught(*em_);
    std::vector<std::string> groups{"a"};
    {
        // The inner block ends the counter's life before the second half, where events are really
        // built.
        tzktest::AllocationCounter const counter;
        // groups can be handed over three times because without a subscriber nothing moves from
        // it.
        for (int i = 0; i < 3; ++i) {
            tzk::publishIfWatched<cd::IIPQueuedEvent>(queued.token(), *em_, 1, IDType(1, 1));
            tzk::publishIfWatched<cd::detail::NamedIIPQueuedEvent>(named.token(), *em_, 1,
                                                                   IDType(1, 1), std::move(groups));
            tzk::publishIfWatched<nvutil::io::UncaughtInterruptEvent>(uncaught.token(), *em_, 1u);
        }
        EXPECT_EQ(counter.count().allocations, 0u);
        // The counter counts: a zero above is not a counter that misses allocations.
        auto const probe = std::make_unique<std::string>(64, 'x');
        // One allocation for the string object and one for its 64 characters, which are too many
        // for the string's internal buffer.
        EXPECT_EQ(counter.count().allocations, 2u);
    }
    EXPECT_EQ(groups, std::vector<std::string>{"a"});
    EXPECT_EQ(em_->getPublicationCount(), 0u);

    // Subscribing after the tokens were made must wake two of them: queued by its own tag and
    // named through its parent. uncaught has only BaseEvent above it and stays silent, so the
    // count below is 2, and groups is now moved into the named event.
    em_->subscribe(IIPStateEventTypes::getQueuedEventType());
    tzk::publishIfWatched<cd::IIPQueuedEvent>(queued.token(), *em_, 1, IDType(1, 1));
    tzk::publishIfWatched<cd::detail::NamedIIPQueuedEvent>(named.token(), *em_, 1, IDType(1, 1),
                                                           std::move(groups));
    tzk::publishIfWatched<nvutil::io::UncaughtInterruptEvent>(uncaught.token(), *em_, 1u);
    EXPECT_EQ(em_->getPublicationCount(), 2u);
    EXPECT_TRUE(groups.empty());
}

TEST_F(EventPublication, SubscribedEventsAreBuiltFromMovedArguments) {
    // A subscription at the root counts for every type published here, so one is enough for all
    // three events.
    em_->subscribe(eventTypeTag<BaseEvent>());
    CountedEvent::constructions = 0;
    std::string seen;
    tzk::publishIfSubscribed<CountedEvent>(*em_, 1, seen);
    EXPECT_EQ(CountedEvent::constructions, 1);
    EXPECT_EQ(seen, "built");

    std::vector<std::string> groups{"a", "b"};
    std::u16string text = u"boom";
    // Being const, it can only be copied into the event even when forwarded; the last check of
    // this test confirms it is intact.
    cd::RuntimeException const error(inExecutionStatus(2), "failed", "id", "", {}, {}, false, {});
    tzk::publishIfSubscribed<cd::detail::NamedIIPQueuedEvent>(*em_, 1, IDType(1, 2),
                                                              std::move(groups));
    tzk::publishIfSubscribed<nvutil::io::PrintableErrorEvent>(*em_, 0, IDType(3, 4), error,
                                                              std::move(text));
    // Empty sources show that the arguments travelled as rvalues all the way into the events,
    // without a copy in between.
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(text.empty());

    auto log = em_->getPublications();
    // Three entries in the order of the calls, CountedEvent first at index 0. This is an ASSERT
    // because the indexing below would run past the end of a shorter log.
    ASSERT_EQ(log.size(), 3u);
    // The log holds events through a base pointer; the cast checks the concrete type, and the
    // ASSERT after it prevents a null pointer from being used.
    auto const* named = dynamic_cast<cd::detail::NamedIIPQueuedEvent const*>(log[1].event.get());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getID(), IDType(1, 2));
    EXPECT_EQ(named->getGroupNames(), (std::vector<std::string>{"a", "b"}));
    // The number given after the manager in the publish call comes back as the flag: 1 for this
    // event, 0 for the printable error.
    EXPECT_EQ(log[1].flag, 1u);
    auto const* printable =
        dynamic_cast<nvutil::io::PrintableErrorEvent const*>(log[2].event.get());
    ASSERT_NE(printable, nullptr);
    EXPECT_EQ(printable->getID(), IDType(3, 4));
    EXPECT_EQ(printable->getText(), u"boom");
    EXPECT_EQ(printable->getRuntimeException().getMessage(), "failed");
    EXPECT_EQ(log[2].flag, 0u);
    EXPECT_EQ(error.getMessage(), "failed");  // copied, not moved
}

TEST_F(EventPublication, PublishEventPublishesWithoutSubscribers) {
    // No subscription is made in this test, yet all three events must appear in the log:
    // publishEvent does not ask for subscribers first.
    tzk::publishEvent<nvutil::utils::TzkInputRequestEvent>(*em_, 0,
                                                           nvutil::prompt::InputRequester(2));
    tzk::publishEvent<nvutil::utils::TzkPermissionsToRunChangedEvent>(*em_, 1, true);
    tzk::publishEvent<cd::DebugLoopEvent>(*em_, 1, cd::DebugLoopEvent::DEBUG_LOOP_START,
                                          nvutil::prompt::InputRequester(1));
    auto log = em_->getPublications();
    ASSERT_EQ(log.size(), 3u);
    auto const* input =
        dynamic_cast<nvutil::utils::TzkInputRequestEvent const*>(log[0].event.get());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getInputRequester(), 2);
    EXPECT_EQ(log[0].flag, 0u);
    auto const* permission =
        dynamic_cast<nvutil::utils::TzkPermissionsToRunChangedEvent const*>(log[1].event.get());
    ASSERT_NE(permission, nullptr);
    EXPECT_TRUE(permission->getRunsAll());
    auto const* debug = dynamic_cast<cd::DebugLoopEvent const*>(log[2].event.get());
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->getState(), cd::DebugLoopEvent::DEBUG_LOOP_START);
    EXPECT_EQ(log[2].flag, 1u);

    using tzkhost::testing::Journal;
    // Comparing positions in the journal checks that the entries follow the order of the calls. An
    // entry holds the event's full type name and its flag, so renaming a type or its namespace
    // changes these texts.
    EXPECT_LT(Journal::find("publish nvutil::utils::TzkInputRequestEvent flag=0"),
              Journal::find("publish nvutil::utils::TzkPermissionsToRunChangedEvent flag=1"));
    EXPECT_LT(Journal::find("publish nvutil::utils::TzkPermissionsToRunChangedEvent"),
              Journal::find("publish nvutil::cmddistributor::DebugLoopEvent flag=1"));
}

// An event manager whose watch operation fails: the failure reaches the publisher and nothing is
// built or published.
class FailingEventMgr : public EventMgr {
  public:
    FailingEventMgr() : EventMgr(Kind::Local, boost::none, {}) {}
    // Making a token goes through this virtual function, so publishIfSubscribed fails before it
    // can learn whether anybody subscribed.
    std::unique_ptr<WatchToken> watch(em_ns::WatchTokenFactory, std::u16string const&,
                                      boost::any const&) override {
        throw std::runtime_error("watch failed");
    }
};

TEST_F(EventPublication, WatchFailurePropagates) {
    FailingEventMgr em;
    // Passed as an rvalue below, but the exception comes before an event could take it, so the
    // caller's text must survive the failure.
    std::u16string text = u"kept";
    EXPECT_THROW(tzk::publishIfSubscribed<nvutil::io::PrintableErrorEvent>(
                     em, 0, IDType(), cd::RuntimeException(), std::move(text)),
                 std::runtime_error);
    EXPECT_EQ(text, u"kept");
    EXPECT_EQ(em.getPublicationCount(), 0u);
}

TEST_F(EventPublication, DemangledStateEventNames) {
    // IIPResumedEvent is an alias for a template instantiated with the address of the function
    // that returns its tag, so the demangled name shows that function and not the alias.
    EXPECT_EQ(fl::diag::demangle<cd::IIPResumedEvent>(),
              "nvutil::cmddistributor::DefaultIIPStateEvent<&nvutil::cmddistributor::"
              "IIPStateEventTypes::getResumedEventType>");
}

}  // namespace
