// A packet's output routings across its state changes: its streams go to its requester while
// it runs, a nested packet's and a nested evaluation's output does not mix with its own, and
// every routing it pushed is gone when it ends.
#include <optional>
#include <string>
#include <vector>

#include "PacketTestSupport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "interpreter/Output.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace tzktest {
namespace {

using services::io::NVStream;
using tzk::WhenToDequeue;

class PacketSinks : public PacketTest {
  protected:
    // The base fixture is set up first and the virtual machine scope is opened on top of it;
    // TearDown goes in reverse, so the scope closes before the base is torn down.
    void SetUp() override {
        PacketTest::SetUp();
        vm_.emplace(tzk::WylID(32), tzk::BvnID(32));
    }
    void TearDown() override {
        vm_.reset();
        PacketTest::TearDown();
    }

    // "<request>:<stream>:<text>" for every forwarded text, in publication order.
    std::vector<std::string> forwarded() const {
        std::vector<std::string> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            // Publications of other event types give a null pointer here and are skipped, so the
            // list holds stream output alone.
            auto const* e = dynamic_cast<nvutil::io::StreamOutputEvent const*>(p.event.get());
            if (!e) continue;
            // Copies element by element without converting the encoding, so the texts used in
            // these tests have to stay ASCII.
            std::string text(e->getText().begin(), e->getText().end());
            out.push_back(std::to_string(e->getID().first) + ":" + std::to_string(e->getStream()) +
                          ":" + text);
        }
        return out;
    }
    // Measures the output stream's routing stack only; tests that care about the error stream
    // check NVErr separately.
    static size_t depth() { return NVStream::NVOut().getStack().size(); }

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

}  // namespace
}  // namespace tzktest
