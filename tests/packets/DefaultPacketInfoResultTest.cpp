// How a packet answers: the reply or the requester's bypass, the time-out armed for a packet
// with a maximum run time, and a discard that overtakes a run.
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PacketTestSupport.hpp"
#include "common/Log.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Scheduler.hpp"
#include "ut/InterruptMode.hpp"

using namespace tzk;
using namespace std::chrono_literals;
using nvutil::cmddistributor::IIPStateEventTypes;
using tzkhost::testing::Journal;

namespace {

constexpr auto prompt = WhenToDequeue::DEQUEUE_AT_PROMPT;

// A requester's bypass that takes the packets it is told to and records what it got.
class RecordingBypass : public nvutil::cmddistributor::IIP::EventMgrBypass {
  public:
    // The answer is fixed for the life of the object and the packet ID plays no part in it, so a
    // test gets either a bypass that takes whatever it is offered or one that takes nothing.
    explicit RecordingBypass(bool accept) : accept_(accept) {}
    bool accepts(IDType const&) const override { return accept_; }
    // Takes ownership of the result and appends to three vectors under one lock, so results[i] and
    // flushes[i] describe the same delivery. A discard also appends to requests, so that vector
    // lines up with results only while nothing has been discarded.
    void deliverResult(std::unique_ptr<cmddistributor::IIPResult> result, uint64_t request,
                       bool mustFlush) override {
        std::lock_guard lock(mutex_);
        results.push_back(std::move(result));
        requests.push_back(request);
        flushes.push_back(mustFlush);
    }
    void deliverDiscarded(
        boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const& event,
        uint64_t request) override {
        std::lock_guard lock(mutex_);
        discarded.push_back(event);
        requests.push_back(request);
    }

    // The tests read these public vectors without taking the mutex, so read them after the call
    // that delivers has returned.
    std::vector<std::unique_ptr<cmddistributor::IIPResult>> results;
    std::vector<boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const>> discarded;
    std::vector<uint64_t> requests;
    std::vector<bool> flushes;

  private:
    bool accept_;
    std::mutex mutex_;
};

class Result : public tzktest::PacketTest {
  protected:
    // Builds a request whose number and ID both derive from n, so n = 4 is looked up as replies(4)
    // and IDType(4, 4). bypassMustFlush keeps its default unless the test sets it.
    Request bypassed(uint64_t n, boost::shared_ptr<RecordingBypass> const& bypass) {
        Request r;
        r.number = n;
        r.id = IDType(n, n);
        r.task = [] { return boost::any(); };
        r.bypass = bypass;
        return r;
    }
};

}  // namespace

TEST_F(Result, WithoutSubscribersOrBypassTheRequesterGetsOneReplyAndNothingIsPublished) {
    // The count is compared with its value before the run instead of with zero, so events
    // published earlier do not affect the check.
    uint64_t const before = tzk_->getLocalEventMgr()->getPublicationCount();
    task(1, [] { return boost::any(); })->execute(nullptr, {}, prompt);
    EXPECT_EQ(tzk_->getLocalEventMgr()->getPublicationCount(), before);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getID(), IDType(1, 1));
}

TEST_F(Result, AnAcceptingBypassTakesTheResultInsteadOfAReply) {
    subscribeAll();
    auto bypass = boost::make_shared<RecordingBypass>(true);
    auto r = bypassed(4, bypass);
    r.task = [this] {
        // Something reaches the requester's event manager while the packet runs.
        tzk_->getLocalEventMgr()->publish(
            boost::make_shared<nvutil::cmddistributor::IIPStateEvent const>(IDType()), 0);
        return boost::any();
    };
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_TRUE(replies(4).empty());
    ASSERT_EQ(bypass->results.size(), 1u);
    EXPECT_EQ(bypass->results[0]->getID(), IDType(4, 4));
    EXPECT_EQ(bypass->requests, std::vector<uint64_t>{4});
    // Taking the bypass does not silence the completion: the Completed event is still published
    // once, but no LastIIPEvent goes with it.
    EXPECT_EQ(journalCount("IIPCompletedEvent flag=1"), 1u);
    EXPECT_EQ(journalCount("LastIIPEvent"), 0u);
    // An event went out since the Started one: the bypass must flush.
    EXPECT_TRUE(bypass->flushes[0]);
}

TEST_F(Result, TheBypassFlushesAsTheRequesterSaysWhenNothingWasPublishedSinceTheStart) {
    // Subscribing to the Started type alone gets that event published, which gives the packet its
    // stamp, and adds no later publication. The requester's own setting then decides: false for
    // packet 1 and true for packet 2 come out as {false, true}.
    tzk_->getLocalEventMgr()->subscribe(IIPStateEventTypes::getStartedEventType());
    auto bypass = boost::make_shared<RecordingBypass>(true);
    auto r = bypassed(1, bypass);
    r.bypassMustFlush = false;
    make(r)->execute(nullptr, {}, prompt);
    r = bypassed(2, bypass);
    r.bypassMustFlush = true;
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_EQ(bypass->flushes, (std::vector<bool>{false, true}));

    // No Started event published: the stamp is unset, so the bypass must flush.
    tzk_->getLocalEventMgr()->unsubscribe(IIPStateEventTypes::getStartedEventType());
    make(bypassed(3, bypass))->execute(nullptr, {}, prompt);
    EXPECT_TRUE(bypass->flushes.back());
}

// Refusing in accepts() is enough: deliverResult is not called, and the result goes out as one
// ordinary reply.
TEST_F(Result, ABypassThatDeclinesLeavesTheReply) {
    auto bypass = boost::make_shared<RecordingBypass>(false);
    make(bypassed(1, bypass))->execute(nullptr, {}, prompt);
    EXPECT_TRUE(bypass->results.empty());
    EXPECT_EQ(replies(1).size(), 1u);
}

TEST_F(Result, ADiscardedPacketIsAnsweredThroughItsBypass) {
    auto bypass = boost::make_shared<RecordingBypass>(true);
    // The pointer is dropped as soon as the packet is made, so the packet ends without ever having
    // been executed. Its end has to produce the answer, which arrives as a DiscardedEvent and not
    // as a result.
    make(bypassed(1, bypass)).reset();
    EXPECT_TRUE(replies(1).empty());
    ASSERT_EQ(bypass->discarded.size(), 1u);
    EXPECT_TRUE(
        boost::dynamic_pointer_cast<DefaultPacketInfo::DiscardedEvent const>(bypass->discarded[0]));
}

TEST_F(Result, ATimeOutCancelsThePacketThroughItsQueueManager) {
    // With the manual clock, time moves only through advanceSchedulerClock, so the test can stand
    // exactly on either side of the deadline without sleeping.
    tzkhost::testing::setSchedulerManualClock(true);
    tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", logLevel::info);
    tzkhost::testing::captureLogs();
    Request r;
    r.maxRunTime = 50ms;
    auto packet = make(r);
    packet->sendStarted();
    std::string const name = logText(packet->getID());
    EXPECT_GE(journalIndex("scheduler schedule " + name + " 50"), 0);
    EXPECT_GE(journalIndex("scheduler resume " + name), 0);
    // The deadline itself counts as passed: at 49 ms nothing has fired, and the next millisecond
    // makes 49 + 1 = 50 and fires the entry.
    tzkhost::testing::advanceSchedulerClock(49ms);
    EXPECT_EQ(journalIndex("scheduler fire"), -1);
    tzkhost::testing::advanceSchedulerClock(1ms);
    EXPECT_GE(journalIndex("scheduler fire " + name), 0);
    bool cancelled = false;
    for (auto const& record : tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo"))
        cancelled = cancelled || record.text.rfind("Cancelling because timed out ", 0) == 0;
    EXPECT_TRUE(cancelled);
}

// Covers two ways for a time-out to become pointless: one packet reports its result and stays
// alive, the other is destroyed without a result. Both must withdraw their scheduler entry, hence
// two withdrawals, and moving the clock to 100 ms, well past the 50 ms maximum, finds nothing to
// fire.
TEST_F(Result, AfterTheResultOrTheEndOfThePacketItsTimeOutCannotFire) {
    tzkhost::testing::setSchedulerManualClock(true);
    Request r;
    r.maxRunTime = 50ms;
    auto answered = make(r);
    answered->sendStarted();
    answered->reportResult(boost::none, prompt);
    // The request object is reused, so it needs a new number and ID to make the second packet
    // distinct; the 50 ms maximum carries over.
    r.number = 2;
    r.id = IDType(2, 2);
    auto gone = make(r);
    gone->sendStarted();
    gone.reset();
    tzkhost::testing::advanceSchedulerClock(100ms);
    EXPECT_EQ(journalIndex("scheduler fire"), -1);
    EXPECT_EQ(journalCount("scheduler withdraw"), 2u);
}

// A time-out fires, and its callback owns the queue manager (held here while it cancels a
// queued packet of the same request), when the manager's context ends on this thread: the
// manager still ends with its context, on this thread, and the callback finishes its cancel.
TEST_F(Result, TheManagerEndsWithItsContextWhileATimeOutCallbackHoldsIt) {
    tzkhost::testing::setSchedulerManualClock(true);
    auto vm = std::make_unique<nvutil::vm::VirtualMachineScope>(WylID(22), BvnID(22));
    tzk_ = DefaultTzk::create(WylID(22), BvnID(22));
    std::weak_ptr<DefaultTzk> const manager = tzk_;
    auto const gate = tzk_->timeoutGate();
    subscribeAll();
    Request r;
    r.maxRunTime = 50ms;
    auto const timed = make(r);
    timed->sendStarted();
    r.number = 2;
    r.maxRunTime = -1ms;
    tzk_->enqueueEntry(prompt, make(r), u"", {}, {}, {});

    std::thread::id const here = std::this_thread::get_id();
    std::latch inside(1);
    std::atomic<bool> ended{false};
    tzkhost::testing::setPublishObserver([&](tzkhost::testing::EventMgr const&,
                                             tzkhost::testing::BaseEvent const& event,
                                             std::string const&) {
        if (std::this_thread::get_id() == here ||
            !dynamic_cast<DefaultPacketInfo::DiscardedEvent const*>(&event))
            return;
        inside.count_down();
        // Held until the context's end waits for it (or, without that wait, has ended).
        while (!ended.load() && !gate->isClosed()) std::this_thread::yield();
    });
    std::thread fire([] { tzkhost::testing::advanceSchedulerClock(100ms); });
    inside.wait();
    tzk_.reset();
    vm.reset();
    bool const endedHere = manager.expired();
    ended = true;
    fire.join();
    tzkhost::testing::setPublishObserver(nullptr);
    EXPECT_TRUE(endedHere);
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(replies(2).size(), 1u);  // the queued packet was cancelled: Discarded
    timed->reportResult(boost::none, prompt);
}

TEST_F(Result, OnlyAPacketWithAMaximumRunTimeArmsATimeOut) {
    tzkhost::testing::setSchedulerManualClock(true);
    task(1)->sendStarted();
    EXPECT_EQ(journalIndex("scheduler schedule"), -1);
    // A maximum of 0 fires at once, even on a manual clock.
    Request r;
    r.number = 2;
    r.maxRunTime = 0ms;
    auto packet = make(r);
    packet->sendStarted();
    tzkhost::testing::advanceSchedulerClock(0ms);
    EXPECT_GE(journalIndex("scheduler fire"), 0);
}

// A maximum run time cancels a running packet once it has passed; a maximum beyond what the
// clock can hold (a caller's way of saying "no limit") never cancels it.
TEST_F(Result, TheMaximumRunTimeInterruptsThePacketOnlyOnceItHasPassed) {
    tzkhost::testing::setSchedulerManualClock(true);
    using ms = std::chrono::milliseconds;
    struct Case {
        char const* name;
        ms maximum;
        bool interrupted;
    };
    uint64_t number = 0;
    // The task lets 2 ms pass, so maxima of 0 and 1 ms are over by then and an hour is not; -1
    // stands for no maximum. The two huge values guard the deadline arithmetic: converting them to
    // a finer unit or adding them to the current time could overflow into a moment already past
    // and cancel the packet at once.
    for (Case const& c : std::vector<Case>{
             {"none", ms(-1), false},
             {"zero", ms(0), true},
             {"one millisecond", ms(1), true},
             {"one hour", std::chrono::hours(1), false},
             {"half the largest", ms::max() / 2, false},
             {"the largest", ms::max(), false},
         }) {
        SCOPED_TRACE(c.name);
        Request r;
        r.number = ++number;
        r.id = IDType(number, number);
        r.maxRunTime = c.maximum;
        bool polled = false;
        r.task = [this, &polled] {
            // The task polls for an interrupt while its time passes.
            tzkhost::testing::advanceSchedulerClock(ms(2));
            // Throws when the time-out has requested an interrupt, which leaves polled false and
            // ends the task early. The packet must turn that into a result with a nonzero status,
            // checked below.
            utInterruptState::ThrowIfInterruptPending(tzk_->getInterruptStateData());
            polled = true;
            return boost::any();
        };
        auto packet = make(r);
        tzk_->enqueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr, {});
        // The body is empty because dequeue does the work itself; the loop ends when it returns
        // false, so the packet has been handled before the checks.
        while (tzk_->dequeue(cmddistributor::TZK_STREAM_ANY)) {
        }
        EXPECT_EQ(packet->isInterrupted(), c.interrupted);
        auto const result = onlyResult(r.number);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus() != 0, c.interrupted);
        // An interrupted packet is not held to a value of polled, since a maximum of 0 may cancel
        // it before its task gets to run.
        if (!c.interrupted) {
            EXPECT_TRUE(polled);
        }
    }
}

namespace {

// A plugin that runs a test's action and records its own end.
std::function<void()> probeAction;

class ProbePlugin : public TzkPlugin<cmddistributor::PackagedTaskIIP> {
  public:
    explicit ProbePlugin(PluginOptions options)
        : TzkPlugin<cmddistributor::PackagedTaskIIP>(std::move(options)) {}
    // This entry marks when the plugin is freed, which the test orders against the end of the run
    // and the reply.
    ~ProbePlugin() override { Journal::append("probe destroyed"); }
    std::unique_ptr<cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        // The action runs inside execute, and getID() is read from the plugin afterwards, so the
        // object must outlive anything the action does, including a discard of its own packet.
        probeAction();
        Journal::append("probe finished " + std::to_string(getID().first));
        return createResult(boost::none);
    }
};

// Returns a raw pointer from new, so the caller takes over ownership.
BaseTzkPlugin* createProbe(PluginOptions options, WylID const&) {
    return new ProbePlugin(std::move(options));
}

}  // namespace

// Shutdown discards a packet while it runs on the interpreter thread: the plugin stays alive
// until its run has ended.
TEST_F(Result, ADiscardDuringTheRunNeverFreesTheRunningPlugin) {
    // A function-local static is initialised once, so repeating the test in one process does not
    // register "probe" again. The object is never deleted, so the registration is not undone by
    // its destructor at exit.
    static auto* const registration = new nvutil::ScopedFactoryRegistration(
        PacketInfo::registerPlugin2("probe", &createProbe, false));
    (void)registration;
    Request r;
    r.pluginType = "probe";
    auto packet = make(r);
    ASSERT_TRUE(packet);
    // Holds the shutdown thread back until the action has started, so the discard cannot come
    // before the run.
    std::latch running(1);
    probeAction = [&] {
        std::thread shutdown([&] {
            running.wait();
            packet->discard();
        });
        running.count_down();
        // Meanwhile the packet's plugin is looked at from this thread.
        for (int i = 0; i < 100; ++i) (void)packet->isPluginInstanceOf("probe");
        // Joining inside the action means discard() has returned while the plugin is still
        // executing. If the discard freed the plugin, "probe destroyed" would be journalled before
        // "probe finished 1".
        shutdown.join();
    };
    packet->execute(nullptr, {}, prompt);
    EXPECT_FALSE(packet->getPlugin());
    long const finished = journalIndex("probe finished 1");
    long const reply = journalIndex("reply request=1");
    long const destroyed = journalIndex("probe destroyed");
    // journalIndex gives -1 for a missing entry. With finished at 0 or more, the two strict
    // comparisons also prove that the reply and the destruction were journalled.
    EXPECT_GE(finished, 0);
    EXPECT_LT(finished, reply);
    EXPECT_LT(reply, destroyed);
}
