// Cancelling packets by identifier and removing groups of queued packets.
#include <barrier>
#include <thread>

#include "EnqueueTestSupport.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace enqtest {
namespace {

using Status = cmddistributor::IIPCancelReply::CancelStatus;
using nvutil::cmddistributor::IIPCancelReply;

// Tests reach a packet in two places: the queue, filled through the inherited delivery helpers,
// and the executing entries, filled by pushRunning. That lets a cancel meet a running packet
// without any dequeue having to take place.
class CancelTest : public QueueFixture {
  protected:
    // Goes straight to the executing entries and past the queue, so queue size and mode counts
    // stay as they were. The returned pointer lets the test ask the packet itself whether it was
    // interrupted.
    boost::shared_ptr<FakePacket> pushRunning(FakePacket::Options o,
                                              WhenToDequeue mode = WTD::DEQUEUE_AT_PROMPT) {
        auto packet = FakePacket::make(std::move(o));
        DefaultTzkTestAccess::pushExecuting(*tzk_, TzkQueueEntry(mode, packet, u"", u"", {}));
        return packet;
    }
    // The label is what the journal prints ("packet <label> ..."), while the identifier is what
    // cancel looks for. The second half of the identifier is 0, matching the IDType(id, 0) that
    // the tests pass to cancel.
    static FakePacket::Options options(std::string label, uint64_t id, bool userEval = false,
                                       bool followUp = false) {
        FakePacket::Options o;
        o.label = std::move(label);
        o.id = IDType(id, 0);
        o.userEval = userEval;
        o.followUp = followUp;
        return o;
    }
    // A zero timeout makes this a poll that does not block. The tests rely on a successful poll
    // using up the pending signal, so a second call reports only what happened in between.
    bool woken() { return tzk_->getPpeCondition()->timed_wait(std::chrono::milliseconds(0)); }
};

// Every combination of where the packet is, whether interrupting was asked for and what kind of
// packet it is: a running packet is interrupted only when asked and not a follow-up command; a
// queued one is taken out unless it is a follow-up command.
TEST_F(CancelTest, TheStatusFollowsWhereThePacketIsWhatWasAskedAndWhatKindItIs) {
    enum class Kind { plain, userCommand, followUp };
    struct Case {
        bool running;
        bool cancelIfRunning;
        Kind kind;
        Status status;
    };
    std::vector<Case> const cases = {
        {true, false, Kind::plain, Status::LEFT_ALONE},
        {true, false, Kind::userCommand, Status::LEFT_ALONE},
        {true, false, Kind::followUp, Status::LEFT_ALONE},
        {true, true, Kind::plain, Status::INTERRUPTED},
        {true, true, Kind::userCommand, Status::INTERRUPTED},
        {true, true, Kind::followUp, Status::LEFT_ALONE},
        {false, false, Kind::plain, Status::DISCARDED},
        {false, false, Kind::userCommand, Status::DISCARDED},
        {false, false, Kind::followUp, Status::LEFT_ALONE},
        {false, true, Kind::plain, Status::DISCARDED},
        {false, true, Kind::userCommand, Status::DISCARDED},
        {false, true, Kind::followUp, Status::LEFT_ALONE},
    };
    // Packets that were left alone stay behind for the later cases, so each case needs an
    // identifier of its own for cancel to meet just the packet it set up.
    uint64_t id = 0;
    size_t running = 0;
    for (auto const& c : cases) {
        ++id;
        SCOPED_TRACE(testing::Message() << "case " << id);
        bool const userEval = c.kind != Kind::plain;
        bool const followUp = c.kind == Kind::followUp;
        // Must give the same label that a delivered packet gets, "p7" for identifier 7, because
        // the journal check below serves both running and queued cases.
        std::string label = "p";
        label += std::to_string(id);
        boost::shared_ptr<FakePacket> runningPacket;
        if (c.running) {
            runningPacket = pushRunning(options(label, id, userEval, followUp));
            // Never lowered, since cancelling leaves a running entry in place even when it is
            // interrupted. After the six running cases the count is 6 and must stay 6 through the
            // queued ones.
            ++running;
        } else {
            // The factory makes the packet during the delivery, so its kind has to be set first.
            factory_->setUserEvalFollowUp(userEval, followUp);
            deliverPacket(id, WTD::DEQUEUE_AT_PROMPT, u"n");
        }
        // Taken after the delivery, so it includes this case's packet. The tenth case starts with
        // the follow-up left by the ninth: 2 before the cancel, 1 after the discard.
        size_t const queuedBefore = queue().size();
        // Uses up a signal left from setting up this case or from an earlier one; otherwise the
        // check after the cancel could report a wake that the cancel did not cause.
        woken();

        EXPECT_EQ(tzk_->cancel(IDType(id, 0), c.cancelIfRunning), c.status);

        bool const interrupted = c.status == Status::INTERRUPTED;
        bool const removed = c.status == Status::DISCARDED;
        if (runningPacket) {
            EXPECT_EQ(runningPacket->isInterrupted(), interrupted);
        }
        // A dequeue that waits is woken to notice the interrupt.
        EXPECT_EQ(woken(), interrupted);
        std::string entry = "packet ";
        entry += label;
        entry += " sendDiscarded";
        EXPECT_EQ(journalCount(entry), removed ? 1u : 0u);
        EXPECT_EQ(queue().size(), removed ? queuedBefore - 1 : queuedBefore);
        // Every queued packet here is a prompt packet named "n", so the mode count and the name
        // index must both equal the queue's size. A removal that missed one of them would show as
        // a difference.
        EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), queue().size());
        EXPECT_EQ(named(u"n"), queue().size());
        EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), running);
    }
    // By now six packets are executing and two follow-ups are queued, yet none has this
    // identifier.
    EXPECT_EQ(tzk_->cancel(IDType(4711, 0), true), Status::NOT_FOUND);
}

TEST_F(CancelTest, ThePacketThatRunsIsFoundBeforeAQueuedOneWithTheSameIdentifier) {
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    // Labelled "r" although it shares identifier 1 with the queued "p1", so that the two can be
    // told apart. The queued one must survive, as a single cancel acts on one packet.
    auto const running = pushRunning(options("r", 1));
    EXPECT_EQ(tzk_->cancel(IDType(1, 0), true), Status::INTERRUPTED);
    EXPECT_TRUE(running->isInterrupted());
    EXPECT_EQ(queue(), std::vector<std::string>{"p1"});
}

TEST_F(CancelTest, TheDistributorsCancelAsksEveryManagerUntilOneKnowsThePacket) {
    // A second manager for a different context; packet 5 is addressed to it, and the fixture's own
    // manager never holds that packet.
    auto const other = DefaultTzk::create(WylID(wylid_.value + 100), BvnID(1));
    auto f = packetFields(5, WTD::DEQUEUE_AT_PROMPT, other->getWylID());
    deliver(std::move(f));

    auto const status = [](boost::shared_ptr<foundation::msg_svc::exchange::Reply const> r) {
        EXPECT_FALSE(r->isDeferred());
        return r->payloadAs<IIPCancelReply>()->getStatus();
    };
    // The call names no context, so the packet can be found only by asking the managers. The
    // repeat below gets NOT_FOUND because the first call already removed it.
    EXPECT_EQ(status(DefaultTzk::cancel_deliver(IDType(5, 0), false)), Status::DISCARDED);
    EXPECT_EQ(journalCount("packet p5 sendDiscarded"), 1u);
    EXPECT_EQ(other->getTotalPacketCount(), 0u);
    EXPECT_EQ(status(DefaultTzk::cancel_deliver(IDType(5, 0), false)), Status::NOT_FOUND);
    // The reply is immediate; nothing is sent later.
    EXPECT_TRUE(tzkhost::testing::sentReplies().empty());
    other->shutdown();
}

TEST_F(CancelTest, CancelAllExceptBootstrapKeepsTheBootstrapEntriesInOrder) {
    deliverPacket(1, WTD::DEQUEUE_AT_BOOTSTRAP, u"b");
    deliverPacket(2, WTD::DEQUEUE_AT_PROMPT, u"n");
    deliverPacket(3, WTD::DEQUEUE_AT_BOOTSTRAP);
    deliverPacket(4, WTD::DEQUEUE_AT_PAUSE, u"n");
    auto const runningPrompt = pushRunning(options("rp", 10), WTD::DEQUEUE_AT_PROMPT);
    auto const runningBoot = pushRunning(options("rb", 11), WTD::DEQUEUE_AT_BOOTSTRAP);
    auto const made = factory_->made();

    tzk_->cancelAllExceptBootstrap();

    EXPECT_EQ(queue(), (std::vector<std::string>{"p1", "p3"}));
    EXPECT_EQ(count(WTD::DEQUEUE_AT_BOOTSTRAP), 2u);
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 0u);
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PAUSE), 0u);
    // p2 and p4 were the only entries named "n" and both are gone, while p1 still holds "b". The
    // name index has to follow a group removal just as the mode counts do.
    EXPECT_EQ(named(u"n"), 0u);
    EXPECT_EQ(named(u"b"), 1u);
    // The removed packets first, then the running ones, are interrupted.
    auto const journal = tzkhost::testing::Journal::entries();
    std::vector<std::string> interrupts;
    for (auto const& e : journal)
        if (e.find(" interrupt") != std::string::npos) interrupts.push_back(e);
    EXPECT_EQ(interrupts, (std::vector<std::string>{"packet p2 interrupt", "packet p4 interrupt",
                                                    "packet rp interrupt"}));
    // The bootstrap exemption covers running packets as well as queued ones.
    EXPECT_FALSE(runningBoot->isInterrupted());
    EXPECT_EQ(journalCount("packet p2 sendDiscarded"), 0u);  // nothing sent from here
    // Interrupting "rp" only marks it; both running entries remain among the executing ones.
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 2u);
}

TEST_F(CancelTest, CancelAllRemovesAPluginTypesPacketsFromEveryManager) {
    auto const other = DefaultTzk::create(WylID(wylid_.value + 100), BvnID(1));
    auto second = boost::make_shared<FakePacketFactory>();
    auto const keep = registerPacketInfoFactory("other", second);
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    // Same manager and mode as p1 but another plugin type, so p2 shows that the type alone decides
    // what goes.
    deliver(packetFields(2, WTD::DEQUEUE_AT_PROMPT, wylid_, "other"));
    deliverPacket(3, WTD::DEQUEUE_AT_IDLE, u"n");
    deliver(packetFields(4, WTD::DEQUEUE_AT_PROMPT, other->getWylID()));

    DefaultTzk::cancelAll(fakeType);

    EXPECT_EQ(queue(), std::vector<std::string>{"p2"});
    EXPECT_EQ(tzk_->getTotalPacketCount(), 1u);
    EXPECT_EQ(named(u"n"), 0u);
    EXPECT_EQ(other->getTotalPacketCount(), 0u);
    auto const journal = tzkhost::testing::Journal::entries();
    auto const p1 = tzkhost::testing::Journal::find("packet p1 sendDiscarded");
    auto const p3 = tzkhost::testing::Journal::find("packet p3 sendDiscarded");
    // Has to stop the test here: a missing entry gives a negative position, and p3's position
    // would then pass the comparison below without p1 ever having been discarded.
    ASSERT_GE(p1, 0);
    EXPECT_GT(p3, p1);  // in queue order
    EXPECT_EQ(journalCount("packet p4 sendDiscarded"), 1u);
    other->shutdown();
}

TEST_F(CancelTest, SetupDebugExitDropsOnlyTheDebugPromptPacketsOfThatContext) {
    // Without an active debugger a delivered debug-prompt packet is discarded at once, and p1
    // would never reach the queue.
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, true);
    deliverPacket(1, WTD::DEQUEUE_AT_DEBUG_PROMPT);
    deliverPacket(2, WTD::DEQUEUE_AT_PROMPT);
    // A debug-prompt packet of another context, queued here.
    FakePacket::Options o = options("x", 3);
    o.wylid = WylID(wylid_.value + 1);
    // Enqueued directly on this manager because the packet's own context is a different one. It
    // shares p1's mode, so only the context can be what spares it; p2 is spared by its mode.
    tzk_->enqueueEntry(WTD::DEQUEUE_AT_DEBUG_PROMPT, FakePacket::make(o), u"", u"", {}, {});

    tzk_->setupDebugExit(wylid_);

    EXPECT_EQ(queue(), (std::vector<std::string>{"p2", "x"}));
    EXPECT_EQ(count(WTD::DEQUEUE_AT_DEBUG_PROMPT), 1u);
    EXPECT_EQ(journalCount("packet p1 sendDiscarded"), 1u);
}

TEST_F(CancelTest, AShutDownManagerRemovesNothingAndKnowsNothing) {
    deliverPacket(1, WTD::DEQUEUE_AT_PROMPT);
    tzk_->shutdown();
    // The predicate accepts every entry, so a result of 0 means there was nothing left to match
    // after the shutdown.
    EXPECT_EQ(tzk_->cancelMatching([](TzkQueueEntry const&) { return true; }), 0u);
    EXPECT_EQ(tzk_->cancel(IDType(1, 0), true), Status::NOT_FOUND);
}

TEST_F(CancelTest, StreamPacketsAreTakenOncePerPass) {
    auto const onStream = [this](uint64_t id, uint32_t stream, std::u16string name = {}) {
        auto f = packetFields(id, WTD::DEQUEUE_AT_PROMPT, wylid_, fakeType, TzkStreamID{stream});
        f.dynamicName = std::move(name);
        deliver(std::move(f));
    };
    onStream(1, 0, u"n");
    onStream(2, 1);
    onStream(3, 0);
    onStream(4, 2, u"n");

    // No stream at all: nothing taken, but the pass has begun.
    EXPECT_TRUE(tzk_->takeStreamPackets(cmddistributor::TZK_STREAM_NONE).empty());
    // p1 and p3 are on stream 0, but a pass is already open, so this take comes back empty. The
    // remove that follows closes the pass and leaves all four packets queued; only then can the
    // next take succeed.
    EXPECT_TRUE(tzk_->takeStreamPackets(TzkStreamID{0}).empty());
    tzk_->removeStreamPackets(TzkStreamID{0});  // only ends the pass
    EXPECT_EQ(queue().size(), 4u);

    auto const taken = tzk_->takeStreamPackets(TzkStreamID{0});
    // Guards the two index accesses below.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(packetOf(taken[0])->getID(), IDType(1, 0));
    EXPECT_EQ(packetOf(taken[1])->getID(), IDType(3, 0));
    EXPECT_EQ(queue(), (std::vector<std::string>{"p2", "p4"}));
    EXPECT_EQ(count(WTD::DEQUEUE_AT_PROMPT), 2u);
    EXPECT_EQ(named(u"n"), 1u);
    // Closes the pass opened by the successful take. Without it the next remove would merely end
    // that pass and leave p2 and p4 queued.
    tzk_->removeStreamPackets(TzkStreamID{0});

    tzk_->removeStreamPackets(cmddistributor::TZK_STREAM_ANY);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(named(u"n"), 0u);
    // Removed stream packets send nothing from here.
    EXPECT_EQ(journalCount("packet p2 sendDiscarded"), 0u);
}

TEST_F(CancelTest, ConcurrentDeliveriesAndCancelsKeepTheCountsExact) {
    constexpr int threads = 4;
    constexpr int perThread = 150;
    // One delivering and one cancelling thread per t, eight in all, let go together so that they
    // overlap.
    std::barrier start(threads * 2);
    std::vector<std::thread> workers;
    std::atomic<int> discarded{0};
    std::u16string const name = u"n";
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, true);  // mode 5 is queued too
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, &start, &name] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i) {
                // Gives each t its own range, 1 to 150 for t = 0 and 151 to 300 for t = 1, so no
                // identifier is delivered twice. The mode below cycles through 1 to 7.
                uint64_t const id = static_cast<uint64_t>(t * perThread + i + 1);
                auto f = packetFields(id, static_cast<WhenToDequeue>(1 + i % 7), wylid_);
                if (i % 2 == 0) f.dynamicName = name;
                deliver(std::move(f));
            }
        });
        workers.emplace_back([this, t, &start, &discarded] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; i += 2) {
                uint64_t const id = static_cast<uint64_t>(t * perThread + i + 1);
                // A cancel may come before its delivery and find nothing, which leaves that packet
                // queued. The number discarded therefore varies between runs, and the checks below
                // hold for any value: with 100 discarded, 500 of 600 are left and 200 of the 300
                // named ones.
                if (tzk_->cancel(IDType(id, 0), true) == Status::DISCARDED) ++discarded;
            }
        });
    }
    // The threads use the barrier, the name and the counter by reference, and the totals are
    // settled only once all have finished.
    for (auto& w : workers) w.join();

    size_t const left = queue().size();
    EXPECT_EQ(left + static_cast<size_t>(discarded.load()), size_t(threads * perThread));
    EXPECT_EQ(tzk_->getTotalPacketCount(), left);
    // Every named packet has an even index; the cancels took only named ones.
    EXPECT_EQ(named(u"n"), size_t(threads * perThread / 2) - static_cast<size_t>(discarded.load()));
}

}  // namespace
}  // namespace enqtest
