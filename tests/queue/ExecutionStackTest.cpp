#include <array>
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "EnqueueTestSupport.hpp"
#include "PacketTestSupport.hpp"
#include "common/Log.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/Logging.hpp"

using namespace tzk;
using tzkhost::testing::Journal;
using tzktest::FakePacket;

namespace {

class ExecutionStack : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        tzk_ = DefaultTzk::create(WylID(21), BvnID(1));
    }

    boost::shared_ptr<FakePacket> executing(std::string label, IDType id,
                                            std::string reportThrows = {}) {
        FakePacket::Options o;
        o.label = std::move(label);
        o.id = id;
        o.reportResultThrows = std::move(reportThrows);
        auto packet = FakePacket::make(std::move(o));
        DefaultTzkTestAccess::pushExecuting(
            *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr));
        return packet;
    }

    boost::shared_ptr<FakePacket> queued(std::string label, IDType id, std::u16string name = {}) {
        auto packet = FakePacket::make(std::move(label), id);
        tzk_->enqueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, std::move(name), u"", nullptr,
                           {});
        return packet;
    }

    // The journal entries of the fake packets, in order.
    static std::vector<std::string> packetCalls() {
        std::vector<std::string> calls;
        for (auto const& e : Journal::entries())
            if (e.rfind("packet ", 0) == 0) calls.push_back(e);
        return calls;
    }

    std::shared_ptr<DefaultTzk> tzk_;
};

}  // namespace

TEST_F(ExecutionStack, ShutdownDiscardsOldestFirstAndFailsNewestFirst) {
    executing("outer", IDType(1, 1));
    executing("inner", IDType(1, 2));
    queued("first", IDType(2, 1), u"n");
    queued("second", IDType(2, 2));
    Journal::clear();

    tzk_->shutdown();

    // Queued packets are told through sendDiscarded, which a discarded packet turns into nothing.
    std::vector<std::string> const expected = {
        "packet outer discard",
        "packet inner discard",
        "packet first discard",
        "packet second discard",
        "packet inner reportResult status=4 mode=0",
        "packet outer reportResult status=4 mode=0",
        "packet first sendDiscarded",
        "packet second sendDiscarded",
    };
    EXPECT_EQ(packetCalls(), expected);
    EXPECT_TRUE(tzk_->hasShutdown());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::namedEntries(*tzk_), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 0u);

    Journal::clear();
    tzk_->shutdown();
    EXPECT_TRUE(packetCalls().empty());
}

TEST_F(ExecutionStack, FlushQueuedWithStatusZeroAnswersWithoutErrorAndKeepsRunning) {
    executing("running", IDType(1, 1));
    queued("waiting", IDType(2, 1), u"n");
    Journal::clear();

    tzk_->flushQueued(inExecutionStatus{0});

    std::vector<std::string> const expected = {"packet running reportResult status=0 mode=0",
                                               "packet waiting sendDiscarded"};
    EXPECT_EQ(packetCalls(), expected);
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::namedEntries(*tzk_), 0u);
    EXPECT_FALSE(tzk_->hasShutdown());
    // A flush is no shutdown: later packets are queued as usual.
    queued("later", IDType(3, 1));
    EXPECT_EQ(tzk_->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PROMPT), 1u);
}

TEST_F(ExecutionStack, OnePacketFailingToReportLeavesNoOtherUnanswered) {
    executing("outer", IDType(1, 1));
    executing("inner", IDType(1, 2), "reporting failed");
    queued("waiting", IDType(2, 1));
    Journal::clear();
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", logLevel::info);

    tzk_->flushQueued(inExecutionStatus{4});

    std::vector<std::string> const expected = {"packet inner reportResult status=4 mode=0",
                                               "packet outer reportResult status=4 mode=0",
                                               "packet waiting sendDiscarded"};
    EXPECT_EQ(packetCalls(), expected);
    // The failure is logged, not lost.
    auto const logs = tzkhost::testing::capturedLogs("tzk::DefaultTzk");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, "reportResult failed for 0x10x2: reporting failed");
}

TEST_F(ExecutionStack, QueriesLookAtTheTopEntryOnly) {
    EXPECT_EQ(tzk_->getActivePacket(), nullptr);
    FakePacket::Options o;
    o.label = "bottom";
    o.id = IDType(7, 7);
    o.iip = boost::make_shared<cmddistributor::EvalIIP const>(u"x", TzkStreamID{5});
    auto bottom = FakePacket::make(o);
    DefaultTzkTestAccess::pushExecuting(
        *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, bottom, u"", u"", nullptr));
    EXPECT_EQ(tzk_->getActiveStreamID(), TzkStreamID{5});
    EXPECT_TRUE(tzk_->isRunning(IDType(7, 7)));
    EXPECT_FALSE(tzk_->isRunning(IDType(7, 8)));

    // A top packet without a request matches any stream; a deeper packet is not running.
    auto top = executing("top", IDType(8, 8));
    EXPECT_EQ(tzk_->getActivePacket(), top);
    EXPECT_EQ(tzk_->getActiveStreamID(), cmddistributor::TZK_STREAM_ANY);
    EXPECT_FALSE(tzk_->isRunning(IDType(7, 7)));
    top->interrupt();
    EXPECT_TRUE(tzk_->isCurrentPacketInterrupted());

    auto nested = FakePacket::make("nested", IDType(9, 9));
    tzk_->addNestedPacket(nested);
    EXPECT_EQ(top->nested(), nested);
    tzk_->removeNestedPacket();
    EXPECT_EQ(top->nested(), nullptr);

    tzk_->flushActive();
    EXPECT_EQ(tzk_->getActivePacket(), bottom);
    EXPECT_TRUE(tzk_->waitForQueueLock());
}

TEST_F(ExecutionStack, AddNestedPacketWithoutActivePacketReleasesIt) {
    auto nested = FakePacket::make("nested", IDType(9, 9));
    long const before = nested.use_count();
    tzk_->addNestedPacket(nested);
    EXPECT_EQ(nested.use_count(), before);
}

TEST_F(ExecutionStack, FlushActiveOnAnEmptyStackIsABrokenInvariant) {
    tzkhost::testing::setDiagTerminate(false);
    tzk_->flushActive();  // nothing to pop, and the process goes on
    tzkhost::testing::setDiagTerminate(true);
    EXPECT_DEATH(tzk_->flushActive(), "!executionStack_.empty\\(\\).*tzk/DefaultTzk:2342");
}

namespace {
class RunningPacket : public tzktest::PacketTest {};
}  // namespace

// flushQueued answers a packet that is still running and takes it off the stack; when its run
// unwinds it neither answers again nor pops the entry that now lies on top (here one that a
// nested dequeue pushed meanwhile), and no broken invariant is reported.
TEST_F(RunningPacket, FailedByFlushQueuedItAnswersOnceAndPopsNoOtherEntry) {
    tzkhost::testing::setDiagTerminate(true);
    auto const other = FakePacket::make("other", IDType(9, 9));
    boost::shared_ptr<DefaultPacketInfo> packet;
    packet = task(1, [&] {
        tzk_->flushQueued(inExecutionStatus{4});
        DefaultTzkTestAccess::pushExecuting(
            *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, other, u"", u"", nullptr));
        return boost::any(std::string("too late"));
    });
    DefaultTzkTestAccess::pushExecuting(
        *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr));

    packet->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);

    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
    EXPECT_EQ(tzk_->getActivePacket(), other);
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 1u);
}

// Between discarding the queued packets and failing them, shutdown releases the lock; whatever
// a dequeue or a run-now finds queued then, it takes nothing once the manager is shut down.
TEST_F(RunningPacket, OnceShutDownNoDequeueTakesAQueuedPacket) {
    tzk_ = DefaultTzk::create(WylID(6999), BvnID(1));
    bool ran = false;
    auto const packet = task(1, [&ran] {
        ran = true;
        return boost::any();
    });
    tzk_->shutdown();
    DefaultTzkTestAccess::appendQueued(
        *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr));
    EXPECT_FALSE(tzk_->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_FALSE(tzk_->executeNow(IDType(1, 1)));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(replies(1).empty());
    EXPECT_EQ(tzk_->getActivePacket(), nullptr);
}

// Shutdown discards the queued packets and then fails them: a dequeue that gets the lock in
// between must take none of them, or a packet that never ran would be answered as a success.
TEST_F(RunningPacket, ADequeueRacingShutdownNeverAnswersAnUnrunPacketAsASuccess) {
    constexpr uint64_t rounds = 100;
    constexpr uint64_t perRound = 8;
    for (uint64_t round = 0; round < rounds; ++round) {
        tzk_ = DefaultTzk::create(WylID(static_cast<uint32_t>(7000 + round)), BvnID(1));
        std::array<std::atomic<bool>, perRound> ran{};
        for (uint64_t i = 0; i < perRound; ++i) {
            auto packet = task(round * perRound + i + 1, [&ran, i] {
                ran[i].store(true);
                return boost::any();
            });
            tzk_->enqueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr, {});
        }
        std::latch start(2);
        std::thread stopper([&] {
            start.arrive_and_wait();
            tzk_->shutdown();
        });
        start.arrive_and_wait();
        while (tzk_->dequeue(cmddistributor::TZK_STREAM_ANY)) {
        }
        stopper.join();
        for (uint64_t i = 0; i < perRound; ++i) {
            uint64_t const request = round * perRound + i + 1;
            // A queued packet that shutdown discards is told nothing; any other gets one answer.
            auto const all = replies(request);
            ASSERT_LE(all.size(), 1u) << "request " << request;
            auto const result = all.empty() || !all[0] ? nullptr : all[0]->getResult();
            if (result && result->getStatus() == 0) {
                EXPECT_TRUE(ran[i].load()) << "request " << request << " answered unrun";
            }
        }
    }
}

// The request identifier belongs to the interpreter thread: when another thread answers the
// running packet, the run still gives the thread its outer identifier back when it ends, and
// the answering thread's own identifier is left alone.
TEST_F(RunningPacket, AnswerFromAnotherThreadStillRestoresTheOuterRequestIdentifier) {
    using cmddistributor::RequestIdAdapter;
    RequestIdAdapter::setRequestId(IDType(77, 77));
    IDType seenByStopper(1, 1);
    auto const packet = task(1, [&] {
        std::thread stopper([&] {
            tzk_->shutdown();
            seenByStopper = RequestIdAdapter().getRequestId();
        });
        stopper.join();
        return boost::any();
    });
    DefaultTzkTestAccess::pushExecuting(
        *tzk_, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr));

    packet->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);

    ASSERT_TRUE(onlyResult(1));
    EXPECT_EQ(RequestIdAdapter().getRequestId(), IDType(77, 77));
    EXPECT_EQ(seenByStopper, IDType());
    RequestIdAdapter::setRequestId(IDType());
}
