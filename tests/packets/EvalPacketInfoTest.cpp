#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "PromptFunction.hpp"
#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "interpreter/Evaluation.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/io/StreamOutputEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/CommandLineChecks.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/EvalPacketInfo.hpp"
#include "tzk/InternalEvalPlugin.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "tzkhost/testing/Scheduler.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

using namespace tzk;
using namespace nvutil::cmddistributor;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;

namespace {

constexpr auto prompt = WhenToDequeue::DEQUEUE_AT_PROMPT;

// A queue manager current in its virtual machine, and command lines queued and run at the prompt
// the way the host's prompt does it.
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        Interpreter::captureOutput();
        scope_.emplace(WylID(5), BvnID(1));
        tzk_ = DefaultTzk::create(WylID(5), BvnID(1));
        tzk_->getLocalEventMgr()->subscribe(u"foundation::msg_svc::eventmgr::BaseEvent");
    }
    void TearDown() override {
        tzk_.reset();
        scope_.reset();
    }

    boost::shared_ptr<IntermediatePacketInfo> make(
        uint64_t request, std::u16string text, std::string pluginType = "user eval",
        std::chrono::milliseconds maxRunTime = std::chrono::milliseconds(-1)) {
        auto iip = boost::make_shared<EvalIIP const>(std::move(text), TzkStreamID{0},
                                                     std::move(pluginType));
        PluginOptions options(iip, IDType(request, request), tzk_->getWylID(), prompt, u"line");
        return DefaultPacketInfo::create(
            options, tzk_->getWylID(), tzk_, tzk_->getLocalEventMgr(),
            foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"),
                                                   request),
            {}, nullptr, false, false, boost::none, boost::none, false, maxRunTime, {}, {});
    }

    boost::shared_ptr<IntermediatePacketInfo> queue(
        uint64_t request, std::u16string text,
        std::chrono::milliseconds maxRunTime = std::chrono::milliseconds(-1)) {
        auto packet = make(request, std::move(text), "user eval", maxRunTime);
        EXPECT_TRUE(packet);
        tzk_->enqueueEntry(prompt, boost::shared_ptr<IntermediatePacketInfo>(packet), u"line", {},
                           {}, {});
        return packet;
    }

    InterpreterEvalFunction promptFunction() const { return tzktest::promptFunction(tzk_); }

    // Dequeues at the prompt until nothing is left to run (each call runs at most one command).
    void runQueue() {
        InterpreterEvalFunction const evaluate = promptFunction();
        for (size_t i = 0; i < 1000000 && tzk_->dequeue(boost::none, TZK_STREAM_ANY, evaluate);
             ++i) {
        }
    }

    // The state events published for a request, in order: "Started", "Requeued", ...
    std::vector<std::string> states(uint64_t request) const {
        std::vector<std::string> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            auto const* e = dynamic_cast<IIPStateEvent const*>(p.event.get());
            if (!e || e->getID() != IDType(request, request)) continue;
            if (dynamic_cast<IIPStartedEvent const*>(e)) out.push_back("Started");
            if (dynamic_cast<IIPRequeuedEvent const*>(e)) out.push_back("Requeued");
            if (dynamic_cast<IIPReactivatedEvent const*>(e)) out.push_back("Reactivated");
            if (dynamic_cast<IIPDiscardedEvent const*>(e)) out.push_back("Discarded");
        }
        return out;
    }

    // The packet state and completed events published, in order, as "Started 1" (the event and
    // the first part of its identifier); queued and last-packet events are left out.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            auto const* e = dynamic_cast<IIPStateEvent const*>(p.event.get());
            if (!e) continue;
            char const* name = nullptr;
            if (dynamic_cast<IIPStartedEvent const*>(e)) name = "Started";
            if (dynamic_cast<IIPSuspendedEvent const*>(e)) name = "Suspended";
            if (dynamic_cast<IIPResumedEvent const*>(e)) name = "Resumed";
            if (dynamic_cast<IIPRequeuedEvent const*>(e)) name = "Requeued";
            if (dynamic_cast<IIPReactivatedEvent const*>(e)) name = "Reactivated";
            if (dynamic_cast<IIPDiscardedEvent const*>(e)) name = "Discarded";
            if (dynamic_cast<IIPCompletedEvent const*>(e)) name = "Completed";
            if (name) out.push_back(name + (" " + std::to_string(e->getID().first)));
        }
        return out;
    }

    // The result of the only reply to a request.
    boost::shared_ptr<IIPResult const> onlyResult(uint64_t request) const {
        auto const replies = tzkhost::testing::repliesTo(request);
        EXPECT_EQ(replies.size(), 1u) << "replies to request " << request;
        if (replies.size() != 1) return {};
        auto const* reply = dynamic_cast<IIPReply const*>(replies[0].reply.get());
        return reply ? reply->getResult() : nullptr;
    }

    std::optional<nvutil::vm::VirtualMachineScope> scope_;
    std::shared_ptr<DefaultTzk> tzk_;
};

std::vector<std::u16string> lines(std::initializer_list<char16_t const*> texts) {
    return std::vector<std::u16string>(texts.begin(), texts.end());
}

}  // namespace

TEST_F(CommandLine, LinesOfOneAndThreeCommandsAnswerOnceAheadOfQueuedWork) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> evaluated;  // the line's commands, then the queued work
        std::vector<std::string> trace;
    };
    for (Case const& c : std::vector<Case>{
             {u"a = 1;",
              lines({u"a = 1;\n", u"z = 9;\n"}),
              {"Started 1", "Completed 1", "Started 2", "Completed 2"}},
             {u"a = 1;\nb = 2;\nc = 3;",
              lines({u"a = 1;\n", u"b = 2;\n", u"c = 3;\n", u"z = 9;\n"}),
              {"Started 1", "Requeued 1", "Reactivated 1", "Requeued 1", "Reactivated 1",
               "Completed 1", "Started 2", "Completed 2"}},
         }) {
        TearDown();
        SetUp();
        SCOPED_TRACE(fl::i18n::to_string(c.text));
        auto first = queue(1, c.text);
        // Work of the same mode and name queued behind the line.
        queue(2, u"z = 9;");
        EXPECT_TRUE(first->isUserEval());
        runQueue();
        EXPECT_EQ(first->hasNextPacket(), c.evaluated.size() > 2);
        EXPECT_EQ(Interpreter::evaluated(), c.evaluated);
        EXPECT_EQ(trace(), c.trace);
        auto const result = onlyResult(1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getID(), IDType(1, 1));
        EXPECT_EQ(result->getStatus(), 0);
        EXPECT_FALSE(result->getError());
        ASSERT_TRUE(onlyResult(2));
        EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
        EXPECT_EQ(tzk_->getActivePacket(), nullptr);
    }
}

// Every command of a line runs under the crash report of the whole request, which its packets
// share, and none is left once the line has run and its packets have gone.
TEST_F(CommandLine, EachCommandOfALineIsReportedUnderTheWholeRequest) {
    std::vector<std::string> seen;
    auto const record = [&seen](std::u16string const&, inWorkSpace_tag*) {
        seen.push_back(tzkhost::testing::crashReportProperty("Interpreter 5").value_or("none"));
        return inExecutionStatus{0};
    };
    Interpreter::onEval(u"a\n", record);
    Interpreter::onEval(u"b\n", record);
    Interpreter::onEval(u"c", record);
    queue(1, u"a\nb\nc");  // the test keeps no packet of the line
    runQueue();
    // 'a' is the bytes 61 00, the line end 0A 00.
    std::string const value = "Executing request: 61000A0062000A006300";
    EXPECT_EQ(seen, (std::vector<std::string>{value, value, value}));
    EXPECT_FALSE(tzkhost::testing::crashReportProperty("Interpreter 5"));
    ASSERT_TRUE(onlyResult(1));
}

TEST_F(CommandLine, AFailureAtCommandKSilencesTheRest) {
    enum class Failure { interpreterError, status };
    std::vector<std::u16string> const commands = {u"a = 1;\n", u"b = 2;\n", u"c = 3;\n"};
    for (Failure failure : {Failure::interpreterError, Failure::status}) {
        for (size_t k = 1; k <= commands.size(); ++k) {
            TearDown();
            SetUp();
            SCOPED_TRACE("failure at command " + std::to_string(k));
            std::u16string text;
            for (size_t i = 0; i < commands.size(); ++i) {
                std::u16string command = commands[i];
                if (i + 1 == k) {
                    if (failure == Failure::interpreterError) {
                        command = u"error('line:broken', 'broken')\n";
                    } else {
                        // A status alone, without an error text.
                        Interpreter::returnFor(command, inExecutionStatus(3));
                    }
                }
                text += command;
            }
            queue(1, text);
            queue(2, u"z = 9;");
            runQueue();

            std::vector<std::string> expected = {"Started 1"};
            for (size_t i = 1; i < k; ++i) {
                expected.push_back("Requeued 1");
                expected.push_back("Reactivated 1");
            }
            expected.insert(expected.end(), {"Completed 1", "Started 2", "Completed 2"});
            EXPECT_EQ(trace(), expected);
            auto const result = onlyResult(1);
            ASSERT_TRUE(result);
            if (failure == Failure::interpreterError) {
                EXPECT_EQ(result->getStatus(), 2);
                ASSERT_TRUE(result->getError());
                EXPECT_EQ(result->getError()->getIdentifier(), "line:broken");
            } else {
                EXPECT_EQ(result->getStatus(), 3);
            }
            // Commands k + 1 and later never ran; the queued work did.
            auto const evaluated = Interpreter::evaluated();
            ASSERT_EQ(evaluated.size(), k + 1);
            EXPECT_EQ(evaluated.back(), u"z = 9;\n");
            ASSERT_TRUE(onlyResult(2));
            EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
        }
    }
}

TEST_F(CommandLine, ACommandErrorIsPrintedPublishedAndAnswered) {
    tzk_->getLocalEventMgr()->subscribe(u"nvutil::io::PrintableErrorEvent");
    queue(1, u"a = 1\nerror('my:id', 'went wrong')\nc = 3");
    runQueue();
    // The output of command 1 goes to its requester; the interpreter's printer writes the
    // error, which goes to the requester as one printable error.
    std::u16string forwarded;
    for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
        if (auto const* e = dynamic_cast<nvutil::io::StreamOutputEvent const*>(p.event.get())) {
            EXPECT_EQ(e->getID(), IDType(1, 1));
            forwarded += e->getText();
        }
    }
    EXPECT_EQ(forwarded, u"a = 1\n");
    EXPECT_EQ(Interpreter::output(), u"");
    EXPECT_EQ(Journal::count("errorrecovery print my:id"), 1u);
    std::vector<std::u16string> printed;
    for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
        if (auto const* e = dynamic_cast<nvutil::io::PrintableErrorEvent const*>(p.event.get())) {
            EXPECT_EQ(e->getID(), IDType(1, 1));
            EXPECT_EQ(e->getRuntimeException().getIdentifier(), "my:id");
            printed.push_back(e->getText());
        }
    }
    EXPECT_EQ(printed,
              std::vector<std::u16string>{u"Error in: error('my:id', 'went wrong')\nwent wrong\n"});
    // The error is the interpreter's last error and the request's only result.
    EXPECT_GE(Journal::find("lastError my:id went wrong stack"), 0);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result && result->getError());
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(result->getError()->getIdentifier(), "my:id");
    EXPECT_EQ(result->getError()->getMessage(), "went wrong");
    EXPECT_EQ(trace(), (std::vector<std::string>{"Started 1", "Requeued 1", "Reactivated 1",
                                                 "Completed 1"}));
}

TEST_F(CommandLine, TheFollowUpIsQueuedOnlyWhileItsPacketFinishesOnTopOfTheStack) {
    // A packet run directly, not from the execution stack: the line ends after its first
    // command instead of touching the stack of another run.
    auto packet = make(1, u"a = 1;\nb = 2;");
    packet->execute(nullptr, nullptr, prompt);
    ASSERT_TRUE(onlyResult(1));
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_EQ(Interpreter::evaluated(), lines({u"a = 1;\n"}));
    EXPECT_EQ(trace(), (std::vector<std::string>{"Started 1", "Completed 1"}));
}

TEST_F(CommandLine, AShutdownOrFlushDuringCommandOneOfThreeEndsTheLineCleanly) {
    struct Case {
        char const* name;
        std::function<void(DefaultTzk&)> during;
        // Of the packet queued behind the line: shutdown discards it silently, a flush answers
        // it with its Discarded event.
        std::vector<std::string> trace;
        size_t repliesToQueued;
    };
    for (Case const& c : std::vector<Case>{
             {"shutdown", [](DefaultTzk& tzk) { tzk.shutdown(); }, {"Started 1", "Completed 1"}, 0},
             {"flush",
              [](DefaultTzk& tzk) { tzk.flushQueued(inExecutionStatus(4)); },
              {"Started 1", "Completed 1", "Discarded 2"},
              1},
         }) {
        TearDown();
        SetUp();
        SCOPED_TRACE(c.name);
        Interpreter::onEval(u"stop", [this, &c](std::u16string const&, inWorkSpace_tag*) {
            c.during(*tzk_);
            return inExecutionStatus(0);
        });
        queue(1, u"stop\nb = 2;\nc = 3;");
        queue(2, u"z = 9;");
        runQueue();
        // The request gets the answer of the flush, once; nothing is requeued and the commands
        // after the first never run.
        auto const result = onlyResult(1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus(), 4);
        EXPECT_EQ(Interpreter::evaluated(), lines({u"stop\n"}));
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(tzkhost::testing::repliesTo(2).size(), c.repliesToQueued);
        EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
        EXPECT_EQ(tzk_->getActivePacket(), nullptr);
        // A later dequeue finds nothing left of the line.
        EXPECT_FALSE(tzk_->dequeue(boost::none, TZK_STREAM_ANY, promptFunction()));
    }
}

TEST_F(CommandLine, AShutdownWithTheRestOfALineQueuedAnswersNothing) {
    // The first command has run and the rest of the line is queued: the shutdown discards the
    // queued follow-up, and with it the commands chained behind it, which end silently.
    queue(1, u"a = 1;\nb = 2;\nc = 3;");
    EXPECT_TRUE(tzk_->dequeue(boost::none, TZK_STREAM_ANY, promptFunction()));
    EXPECT_EQ(tzk_->getTotalPacketCount(), 1u);
    tzk_->shutdown();
    EXPECT_TRUE(tzkhost::testing::repliesTo(1).empty());
    EXPECT_EQ(Interpreter::evaluated(), lines({u"a = 1;\n"}));
}

TEST_F(CommandLine, DroppingTheQueuedRestOfALineAnswersItOnce) {
    // None, one or two commands have run and the rest of the line waits at the front of the
    // queue; an operation that drops queued packets without answering them takes it. The packet
    // that dies first answers the request as discarded and silences the commands behind it,
    // whether the queue held the last reference to it or the line's first packet did.
    struct Drop {
        char const* name;
        std::function<void()> run;
    };
    std::vector<Drop> const drops = {
        {"removeStreamPackets", [this] { tzk_->removeStreamPackets(TzkStreamID{0}); }},
        {"cancelAllExceptBootstrap", [this] { tzk_->cancelAllExceptBootstrap(); }},
        {"another run's interrupt from elsewhere",
         [this] {
             // A task that an interrupt meant for no packet stops while interrupts are taken: its
             // run drops the command window's queued packets as it ends.
             utInterruptMode const on(tzk_->getInterruptStateData(), utInterruptMode::on);
             auto task = PackagedTaskIIP::make(
                 []() -> boost::any { throw Tolvarind::System::InterruptException(); });
             PluginOptions options(task, IDType(9, 9), tzk_->getWylID(), prompt, u"");
             auto other = DefaultPacketInfo::create(
                 options, tzk_->getWylID(), tzk_, tzk_->getLocalEventMgr(),
                 foundation::msg_svc::exchange::Routing(
                     foundation::msg_svc::exchange::Address("client"), 9),
                 {}, nullptr, false, false, boost::none, boost::none, false,
                 std::chrono::milliseconds(-1), {}, {});
             ASSERT_TRUE(other);
             EXPECT_THROW(other->execute(nullptr, nullptr, prompt),
                          Tolvarind::System::InterruptException);
             EXPECT_EQ(tzkhost::testing::repliesTo(9).size(), 1u);
         }},
    };
    std::vector<std::u16string> const commands =
        lines({u"a = 1;\n", u"b = 2;\n", u"c = 3;\n", u"d = 4;\n"});
    for (Drop const& drop : drops) {
        for (size_t const count : {3, 4}) {
            for (size_t const ran : {0, 1, 2}) {
                for (bool const headHeld : {false, true}) {
                    TearDown();
                    SetUp();
                    SCOPED_TRACE(std::string(drop.name) + ", " + std::to_string(ran) + " of " +
                                 std::to_string(count) + " commands run" +
                                 (headHeld ? ", first packet held" : ""));
                    std::u16string text;
                    for (size_t i = 0; i < count; ++i) text += commands[i];
                    boost::shared_ptr<IntermediatePacketInfo> head = queue(1, text);
                    boost::weak_ptr<IntermediatePacketInfo> const watched = head;
                    if (!headHeld) head.reset();
                    for (size_t i = 0; i < ran; ++i)
                        EXPECT_TRUE(tzk_->dequeue(boost::none, TZK_STREAM_ANY, promptFunction()));
                    ASSERT_EQ(tzk_->getTotalPacketCount(), 1u);
                    if (ran > 0) {
                        EXPECT_EQ(watched.expired(), !headHeld);
                    }
                    drop.run();
                    head.reset();
                    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
                    EXPECT_EQ(
                        Interpreter::evaluated(),
                        std::vector<std::u16string>(commands.begin(), commands.begin() + ran));
                    auto const replies = tzkhost::testing::repliesTo(1);
                    EXPECT_EQ(replies.size(), 1u);
                    if (replies.size() != 1) continue;
                    auto const* reply = dynamic_cast<IIPReply const*>(replies[0].reply.get());
                    ASSERT_TRUE(reply);
                    EXPECT_TRUE(dynamic_cast<IIPDiscardedEvent const*>(reply->getEvent().get()));
                    std::vector<std::string> expected;
                    for (size_t i = 0; i < ran; ++i) {
                        expected.push_back(i == 0 ? "Started" : "Reactivated");
                        expected.push_back("Requeued");
                    }
                    expected.push_back("Discarded");
                    EXPECT_EQ(states(1), expected);
                }
            }
        }
    }
}

TEST_F(CommandLine, AShutdownOrFlushFromAnotherThreadWhileTheLineIsRequeuedAnswersItOnce) {
    // Another thread ends the run between the first command's Requeued event and the queuing of
    // the next command: the line ends with the one answer that the shutdown or the flush gave.
    struct Case {
        char const* name;
        std::function<void(DefaultTzk&)> during;
    };
    for (Case const& c : std::vector<Case>{
             {"shutdown", [](DefaultTzk& tzk) { tzk.shutdown(); }},
             {"flush", [](DefaultTzk& tzk) { tzk.flushQueued(inExecutionStatus(4)); }},
         }) {
        TearDown();
        SetUp();
        SCOPED_TRACE(c.name);
        std::atomic<bool> fired{false};
        tzkhost::testing::setPublishObserver(
            [this, &c, &fired](tzkhost::testing::EventMgr const&,
                               tzkhost::testing::BaseEvent const& event, std::string const&) {
                if (!dynamic_cast<IIPRequeuedEvent const*>(&event) || fired.exchange(true)) return;
                std::thread other([this, &c] { c.during(*tzk_); });
                other.join();
            });
        queue(1, u"a = 1;\nb = 2;\nc = 3;");
        runQueue();
        tzkhost::testing::setPublishObserver(nullptr);
        EXPECT_TRUE(fired.load());
        auto const result = onlyResult(1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus(), 4);
        EXPECT_EQ(Interpreter::evaluated(), lines({u"a = 1;\n"}));
        EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
        EXPECT_EQ(tzk_->getActivePacket(), nullptr);
        EXPECT_FALSE(tzk_->dequeue(boost::none, TZK_STREAM_ANY, promptFunction()));
    }
}

// The first command's time-out fires while its Requeued event is published, after the event
// lowered the interrupt request and before the next command takes the packet's place on the
// execution stack: no interrupt is left raised, and the rest of the line runs.
TEST_F(CommandLine, ATimeOutFiringAsTheFirstCommandIsRequeuedLeavesNoInterruptBehind) {
    tzkhost::testing::setSchedulerManualClock(true);
    std::atomic<bool> fired{false};
    tzkhost::testing::setPublishObserver([&fired](tzkhost::testing::EventMgr const&,
                                                  tzkhost::testing::BaseEvent const& event,
                                                  std::string const&) {
        if (!dynamic_cast<IIPRequeuedEvent const*>(&event) || fired.exchange(true)) return;
        tzkhost::testing::advanceSchedulerClock(std::chrono::milliseconds(100));
    });
    queue(1, u"a = 1;\nb = 2;", std::chrono::milliseconds(50));
    EXPECT_TRUE(tzk_->dequeue(boost::none, TZK_STREAM_ANY, promptFunction()));
    tzkhost::testing::setPublishObserver(nullptr);
    ASSERT_TRUE(fired.load());
    EXPECT_FALSE(utGetInterruptStateData()->pending.load());
    EXPECT_NO_THROW(runQueue());
    EXPECT_EQ(Interpreter::evaluated(), lines({u"a = 1;\n", u"b = 2;\n"}));
    EXPECT_EQ(onlyResult(1)->getStatus(), 0);
}

TEST_F(CommandLine, TheStreamDequeueFailsALineWithoutAFunctionToEvaluateItThrough) {
    queue(1, u"a = 1;\nb = 2;");
    EXPECT_TRUE(tzk_->dequeue(TZK_STREAM_ANY));
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_NE(result->getStatus(), 0);
    EXPECT_TRUE(Interpreter::evaluated().empty());
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
    EXPECT_FALSE(tzk_->dequeue(TZK_STREAM_ANY));
    EXPECT_EQ(tzkhost::testing::repliesTo(1).size(), 1u);
}

TEST_F(CommandLine, APastedTextOfManyLinesThatFailsAtOnceBuildsAndReleasesItsChainInLoops) {
    constexpr size_t count = 25000;
    std::u16string text = u"error('first')\n";
    for (size_t i = 1; i < count; ++i) text += u"x = 1;\n";
    auto first = queue(1, text);
    runQueue();
    // The whole chain was built before the first command failed, then silenced and let go.
    auto result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(Interpreter::evaluated().size(), 1u);
    EXPECT_EQ(states(1), std::vector<std::string>{"Started"});
    first.reset();
    EXPECT_EQ(tzkhost::testing::sentReplies().size(), 1u);
}

TEST_F(CommandLine, APastedTextOfManyLinesRunsToItsEnd) {
    // Each command runs from the dequeue loop and each finished packet is let go in a loop, so
    // neither the run nor the release of the chain deepens the stack; each command costs the
    // same, whatever the length of the text.
#if defined(__SANITIZE_THREAD__)
    // The thread checker makes each command some fifty times slower; the stack depth is the
    // address sanitizer's and the default build's to check.
    constexpr size_t count = 10000;
#else
    constexpr size_t count = 100000;
#endif
    std::u16string text;
    for (size_t i = 0; i < count; ++i) text += u"x = 1;\n";
    // Nobody watches the events here, so that the sanitizer runs stay short; the lines of a
    // few commands above check the events.
    tzk_->getLocalEventMgr()->unsubscribe(u"foundation::msg_svc::eventmgr::BaseEvent");
    auto first = queue(1, text);
    runQueue();
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_EQ(Interpreter::evaluated().size(), count);
    EXPECT_EQ(Interpreter::evaluated().back(), u"x = 1;\n");
    first.reset();
    EXPECT_EQ(tzk_->getTotalPacketCount(), 0u);
}

TEST_F(CommandLine, TheKeptConstructionRecordDoesNotKeepTheManagerAlive) {
    boost::shared_ptr<IntermediatePacketInfo> packet;
    std::weak_ptr<DefaultTzk> manager;
    {
        nvutil::vm::VirtualMachineScope other(WylID(6), BvnID(2));
        auto tzk = DefaultTzk::create(WylID(6), BvnID(2));
        manager = tzk;
        auto iip = boost::make_shared<EvalIIP const>(u"a\nb");
        packet = DefaultPacketInfo::create(PluginOptions(iip, IDType(3, 3), WylID(6), prompt, u""),
                                           WylID(6), tzk, tzk->getLocalEventMgr(), {}, {}, nullptr,
                                           false, false, boost::none, boost::none, false,
                                           std::chrono::milliseconds(-1), {}, {});
        ASSERT_TRUE(packet);
    }
    EXPECT_TRUE(manager.expired());
}

TEST_F(CommandLine, InterpreterErrorsBecomeTheLastError) {
    Interpreter::onEval(u"fails", [](std::u16string const&, inWorkSpace_tag*) -> inExecutionStatus {
        throw Tolvarind::QException::QExceptionEnvelope("test:fails", u"it failed", nullptr, false);
    });
    queue(1, u"fails");
    runQueue();
    EXPECT_GE(Journal::find("lastError test:fails it failed stack"), 0);
    auto result = onlyResult(1);
    ASSERT_TRUE(result && result->getError());
    EXPECT_EQ(result->getError()->getIdentifier(), "test:fails");
}

namespace {

// A plugin of a command-line type that is not the user command-line plugin: it has no commands
// of its own to hand out.
class RecordingPlugin : public TzkPlugin<EvalIIP> {
  public:
    using TzkPlugin<EvalIIP>::TzkPlugin;
    std::unique_ptr<IIPResult> execute(inWorkSpace_tag* const) override {
        Journal::append("plugin execute");
        return createResult(boost::none);
    }
    void pre() override { Journal::append("plugin pre"); }
    void post() override { Journal::append("plugin post"); }
};

BaseTzkPlugin* createRecordingPlugin(PluginOptions options, WylID const&) {
    return new RecordingPlugin(std::move(options));
}

}  // namespace

TEST_F(CommandLine, AnotherPluginRunsOnceBetweenPreAndPost) {
    auto const registration =
        PacketInfo::registerPlugin2("recording line", &createRecordingPlugin, true);
    auto packet = make(1, u"a\nb", "recording line");
    ASSERT_NE(dynamic_cast<ioreadline::EvalPacketInfo*>(packet.get()), nullptr);
    tzk_->enqueueEntry(prompt, boost::shared_ptr<IntermediatePacketInfo>(packet), u"line", {}, {},
                       {});
    runQueue();
    EXPECT_FALSE(packet->hasNextPacket());
    EXPECT_EQ(Journal::count("plugin execute"), 1u);
    long const started = Journal::find(
        "publish nvutil::cmddistributor::DefaultIIPStateEvent<&"
        "nvutil::cmddistributor::IIPStateEventTypes::"
        "getStartedEventType>");
    long const pre = Journal::find("plugin pre");
    long const run = Journal::find("plugin execute");
    long const post = Journal::find("plugin post");
    long const reply = Journal::find("reply");
    EXPECT_LT(started, pre);
    EXPECT_LT(pre, run);
    EXPECT_LT(run, post);
    EXPECT_LT(post, reply);
    EXPECT_EQ(states(1), std::vector<std::string>{"Started"});
    ASSERT_TRUE(onlyResult(1));
}

TEST_F(CommandLine, AnIncompleteLineIsContinuedByTheNextRequest) {
    // The prompt's own evaluation reports an incomplete block, as the host's does.
    InterpreterEvalFunction const promptEval = [](std::u16string const& text,
                                                  inWorkSpace_tag* const ws) {
        checkComplete(text);
        return inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(text, nullptr, false, true, ws,
                                                                   EvalSource(5));
    };
    inWorkSpace_tag ws;
    uint64_t request = 0;
    for (std::u16string line : {u"for i=1:3", u"x = i;", u"end"}) {
        queue(++request, line);
        try {
            tzk_->dequeue(boost::optional<inWorkSpace_tag* const>(&ws), TZK_STREAM_ANY, promptEval);
        } catch (IncompleteCommandException const&) {
        }
        ASSERT_TRUE(onlyResult(request));
    }
    EXPECT_EQ(Interpreter::evaluated(), lines({u"for i=1:3\nx = i;\nend\n"}));
    EXPECT_EQ(ws.getVariable(u"x"), arrays::ArrayData::scalar(3.0));
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
}
