// A packet's output routings across its state changes: its streams go to its requester while
// it runs, a nested packet's and a nested evaluation's output does not mix with its own, and
// every routing it pushed is gone when it ends, also when another thread answers it while it
// runs.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DefaultTzkTestAccess.hpp"
#include "PacketTestSupport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "interpreter/Output.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/io/NVStream.hpp"
#include "tzk/DebugLoopGuard.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace tzktest {
namespace {

using services::io::NVStream;
using tzk::WhenToDequeue;

class PacketSinks : public PacketTest {
  protected:
    // The manager is the machine's own, current on this thread.
    void SetUp() override {
        PacketTest::SetUp();
        vm_.emplace(tzk::WylID(32), tzk::BvnID(32));
        tzk_ = tzk::DefaultTzk::create(tzk::WylID(32), tzk::BvnID(32));
        ASSERT_EQ(tzk::getCurrentDefaultTzk(), tzk_);
    }
    void TearDown() override {
        vm_.reset();
        PacketTest::TearDown();
    }

    // "<request>:<stream>:<text>" for every forwarded text, in publication order.
    std::vector<std::string> forwarded() const {
        std::vector<std::string> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            auto const* e = dynamic_cast<nvutil::io::StreamOutputEvent const*>(p.event.get());
            if (!e) continue;
            std::string text(e->getText().begin(), e->getText().end());
            out.push_back(std::to_string(e->getID().first) + ":" + std::to_string(e->getStream()) +
                          ":" + text);
        }
        return out;
    }
    static size_t depth() { return NVStream::NVOut().getStack().size(); }
    static size_t errorDepth() { return NVStream::NVErr().getStack().size(); }

    // Runs the packet as the active one, the way a dequeue point does.
    void run(boost::shared_ptr<tzk::DefaultPacketInfo> const& packet) {
        tzk::DefaultTzkTestAccess::pushExecuting(
            *tzk_, tzk::TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, packet, u"", u"", nullptr));
        packet->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);
    }

    // Shuts the manager down on a thread of its own; 'returned' is ready once shutdown() has
    // returned there.
    std::thread shutDownElsewhere(std::promise<void>& returned) {
        return std::thread([this, &returned] {
            tzk_->shutdown();
            returned.set_value();
        });
    }
    // Waits for the shutdown, bounded: a shutdown that waits for the run fails the test instead
    // of hanging it.
    static bool hasReturned(std::future<void> const& returned) {
        return returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    std::optional<nvutil::vm::VirtualMachineScope> vm_;
};

TEST_F(PacketSinks, ANestedPacketsOutputFollowsWhatTheSuspendedOneWroteBeforeIt) {
    Request outer;
    outer.number = 1;
    outer.id = tzk::IDType(1, 1);
    outer.flushSparingly = true;  // both streams buffered
    auto const first = make(outer);
    first->sendStarted();
    ASSERT_EQ(depth(), 1u);
    interpreter::writeOutput(u"a");
    interpreter::writeError(u"e");
    EXPECT_TRUE(forwarded().empty());

    auto const nested = task(2, [this] {
        EXPECT_EQ(depth(), 3u);  // outer, the suspension's, the nested packet's
        interpreter::writeOutput(u"b");
        return boost::any();
    });
    // Passing the first packet makes execute suspend it around the nested run. Suspension has to
    // flush its buffers, so "a" and "e" go out under request 1 before "b" under request 2. The
    // depth rises from 1 to 3 and is back at 1 on return.
    nested->execute(nullptr, first, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"1:0:a", "1:1:e", "2:0:b"}));
    EXPECT_EQ(depth(), 1u);

    interpreter::writeOutput(u"c");
    // "c" may still sit in the buffer, so reporting the result must flush it before the packet's
    // last routing comes off.
    first->reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(forwarded().back(), "1:0:c");
    EXPECT_EQ(depth(), 0u);
    EXPECT_TRUE(NVStream::NVErr().getStack().empty());
}

TEST_F(PacketSinks, ANestedEvaluationWritesToTheCommandWindow) {
    auto const packet = task(1);
    packet->sendStarted();
    // Between enter and exit, text lands in NVOut's own written() and is not forwarded to the
    // requester; after the exit, forwarding resumes, so "own" arrives as 1:0:own.
    packet->enterNestedEvaluation();
    interpreter::writeOutput(u"nested");
    packet->exitNestedEvaluation();
    interpreter::writeOutput(u"own");
    EXPECT_EQ(NVStream::NVOut().written(), u"nested");
    EXPECT_EQ(forwarded(), std::vector<std::string>{"1:0:own"});
    packet->reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(depth(), 0u);
}

TEST_F(PacketSinks, TheEndOfAPacketTakesOffWhatItLeftPushed) {
    {
        auto const packet = task(1);
        packet->sendStarted();
        // Suspending adds a second routing, and the packet then leaves scope with neither a resume
        // nor a result. Its destruction alone must take the depth from 2 to 0 and clear the error
        // stream too.
        packet->sendSuspended();
        EXPECT_EQ(depth(), 2u);
    }
    EXPECT_EQ(depth(), 0u);
    EXPECT_TRUE(NVStream::NVErr().getStack().empty());
}

// The run holds the big lock and waits for the shutting-down thread: the shutdown answers the
// packet and returns without waiting for the run, and the run takes its own routings off as it
// unwinds.
TEST_F(PacketSinks, AShutdownFromAnotherThreadReturnsWhileThePacketRuns) {
    size_t const before = depth();
    std::promise<void> shutDown;
    std::future<void> const returned = shutDown.get_future();
    std::thread stopper;
    bool shutdownReturned = false;
    size_t answeredDuringRun = 0;
    auto const packet = task(1, [&] {
        stopper = shutDownElsewhere(shutDown);
        shutdownReturned = hasReturned(returned);
        answeredDuringRun = replies(1).size();
        return boost::any();
    });

    run(packet);
    stopper.join();

    EXPECT_TRUE(shutdownReturned);
    EXPECT_EQ(answeredDuringRun, 1u);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
    EXPECT_EQ(depth(), before);
    EXPECT_EQ(errorDepth(), 0u);
}

// A shutdown that lands while a debug loop inside the packet waits (the big lock given up): the
// loop's routing and the packet's own are left to the interpreter thread, which takes both off
// as the run unwinds, though the loop's end finds no active packet to tell.
TEST_F(PacketSinks, AShutdownDuringADebugLoopLeavesNoRoutingOnceTheRunEnds) {
    size_t const before = depth();
    bool shutdownReturned = false;
    size_t inLoop = 0;
    auto const packet = task(1, [&] {
        tzk::DebugLoopGuard const loop(nvutil::prompt::InputRequester{1}, {}, false);
        inLoop = depth();
        foundation::msg_svc::threadutil::ReleaseCountedMutexGuard const waiting(
            *nvutil::bvn::getBFL());
        std::promise<void> shutDown;
        std::thread stopper = shutDownElsewhere(shutDown);
        shutdownReturned = hasReturned(shutDown.get_future());
        stopper.join();
        return boost::any();
    });

    run(packet);

    EXPECT_TRUE(shutdownReturned);
    EXPECT_EQ(inLoop, before + 2);  // the packet's own, the loop's
    EXPECT_EQ(depth(), before);     // the packet object still exists
    EXPECT_EQ(errorDepth(), 0u);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
}

}  // namespace
}  // namespace tzktest
