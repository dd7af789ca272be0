// The plugin type is only the requester's text: every packet kind delivered under every plugin
// type runs, or is answered once with an error naming the mismatch, and nothing crashes.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "PromptFunction.hpp"
#include "arrays/Array.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/FunctionCallComponent.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Replies.hpp"

using namespace tzk;
using namespace nvutil::cmddistributor;
using tzkhost::testing::Interpreter;

namespace {

constexpr WylID context{61};

// A queue manager current in its virtual machine, with the function-call type registered as a
// host module registers it, and packets delivered as the command distributor delivers them.
class PacketKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        Interpreter::captureOutput();
        Interpreter::onCall("sum", [](int nlhs, vxArray** plhs, int, vxArray**, inWorkSpace_tag*) {
            if (nlhs > 0) plhs[0] = matrix::createArray(arrays::ArrayData::scalar(3));
        });
        functionCalls_ = tzkhost::testing::registerFunctionCallComponent();
        vm_.emplace(context, BvnID(1));
        tzk_ = DefaultTzk::create(context, BvnID(1));
    }
    void TearDown() override {
        tzk_->shutdown();
        tzk_.reset();
        vm_.reset();
    }

    // A packet of each kind the host has, under the plugin type pluginType.
    static boost::shared_ptr<IIP const> packetOf(std::string const& kind,
                                                 std::string const& pluginType) {
        if (kind == "command line")
            return boost::make_shared<EvalIIP const>(u"x = 1", TzkStreamID{0}, pluginType);
        if (kind == "function call")
            return boost::make_shared<FEvalIIP const>(u"sum", 1, TzkStreamID{0}, pluginType);
        return PackagedTaskIIP::make([] { return boost::any(7); }, pluginType);
    }

    void deliver(uint64_t request, boost::shared_ptr<IIP const> iip) {
        IIPEnqueueMessage::Fields f;
        f.iip = std::move(iip);
        f.id = IDType(request, 1);
        f.wylid = context;
        f.mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
        DefaultTzk::deliver(foundation::msg_svc::exchange::Routing(
                                foundation::msg_svc::exchange::Address("client"), request),
                            IIPEnqueueMessage(std::move(f)));
    }

    // Dequeues at the prompt until nothing is left to run.
    void runQueue() {
        InterpreterEvalFunction const evaluate = tzktest::promptFunction(tzk_);
        for (int i = 0; i < 100 && tzk_->dequeue(boost::none, TZK_STREAM_ANY, evaluate); ++i) {
        }
    }

    static std::vector<IIPReply const*> replies(uint64_t request) {
        std::vector<IIPReply const*> out;
        for (auto const& r : tzkhost::testing::repliesTo(request))
            out.push_back(dynamic_cast<IIPReply const*>(r.reply.get()));
        return out;
    }

    nvutil::ScopedFactoryRegistration functionCalls_;
    std::optional<nvutil::vm::VirtualMachineScope> vm_;
    std::shared_ptr<DefaultTzk> tzk_;
};

}  // namespace

TEST_F(PacketKinds, EveryKindUnderEveryTypeIsAnsweredOnceAndAMismatchWithAnError) {
    struct Case {
        std::string kind;
        std::string pluginType;
        bool runs;
    };
    std::vector<Case> const cases = {
        {"command line", "user eval", true},
        {"command line", "nonwyl internal eval", true},
        {"command line", "packaged_task, no wyl", false},
        {"command line", "feval", false},
        {"function call", "user eval", false},
        {"function call", "nonwyl internal eval", false},
        {"function call", "packaged_task, no wyl", false},
        {"function call", "feval", true},
        {"packaged task", "user eval", false},
        {"packaged task", "nonwyl internal eval", false},
        {"packaged task", "packaged_task, no wyl", true},
        {"packaged task", "feval", false},
    };
    // All queued first, then run in one go: a mismatch leaves nothing behind for the next.
    for (size_t i = 0; i < cases.size(); ++i)
        deliver(i + 1, packetOf(cases[i].kind, cases[i].pluginType));
    runQueue();
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    for (size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.kind + " as \"" + c.pluginType + "\"");
        auto const answers = replies(i + 1);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_NE(answers[0], nullptr);
        auto const result = answers[0]->getResult();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getID(), IDType(i + 1, 1));
        if (c.runs) {
            EXPECT_EQ(result->getStatus(), 0);
            EXPECT_FALSE(result->getError());
            continue;
        }
        ASSERT_TRUE(result->getError());
        EXPECT_EQ(result->getStatus(), 2);
        std::string const& message = result->getError()->getMessage();
        EXPECT_NE(message.find("\"" + c.pluginType + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("cannot run"), std::string::npos) << message;
    }
}

TEST_F(PacketKinds, AMismatchedPacketStillCountsAsOneOfItsType) {
    // Withdrawing the type discards its queued packets, of whatever kind they are.
    deliver(1, packetOf("command line", "feval"));
    deliver(2, packetOf("function call", "feval"));
    DefaultTzk::cancelAll("feval");
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    for (uint64_t request : {1u, 2u}) {
        auto const answers = replies(request);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_NE(answers[0], nullptr);
        EXPECT_FALSE(answers[0]->getResult());
        EXPECT_TRUE(dynamic_cast<IIPDiscardedEvent const*>(answers[0]->getEvent().get()));
    }
}
