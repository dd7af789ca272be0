// Running a packet: the order of what a run announces, the big lock, the crash annotation,
// the ladder of failures, interrupts, and the faults of a run that shutdown overtakes.
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "EnqueueTestSupport.hpp"
#include "PacketTestSupport.hpp"
#include "Tolvarind/lxe/DebugExceptions.hpp"
#include "common/Log.hpp"
#include "foundation/exception/Exception.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "nvutil/bvn/ShutdownException.hpp"
#include "nvutil/cmddistributor/IIPStateEvent.hpp"
#include "nvutil/io/RoutingTags.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/io/CommandWindow.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/IncompleteCommandException.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"
#include "tzk/Status.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "ut/InterruptMode.hpp"

using namespace tzk;
using tzkhost::testing::Journal;

namespace {

constexpr auto prompt = WhenToDequeue::DEQUEUE_AT_PROMPT;

// Tests of this fixture call execute on a packet directly instead of going through the queue, so
// each one picks the previous packet itself and sees which exceptions come out. Order is read from
// the journal, answers from the replies kept per request number.
class Execute : public tzktest::PacketTest {
  protected:
    void SetUp() override {
        PacketTest::SetUp();
        tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", logLevel::info);
        // logged() searches everything captured from here on. A test that runs several cases
        // therefore calls clearCapturedLogs for each, or a line from an earlier case would satisfy
        // the check.
        tzkhost::testing::captureLogs();
    }
    // Matches a substring of any captured record of this one logger, so callers pass just the
    // fixed start of a message. A negative check covers the whole time since the last clear.
    static bool logged(std::string const& text) {
        for (auto const& r : tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo"))
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }
    // A task packet whose requester asks for debug-control output to be suppressed while it
    // runs (suppress), or not.
    boost::shared_ptr<IntermediatePacketInfo> debugControlTask(uint64_t n, bool suppress,
                                                               std::function<boost::any()> f) {
        // The number n is used for both parts of the id and, below, for the routing, so replies(n)
        // and onlyResult(n) find this packet's answer.
        PluginOptions options(nvutil::cmddistributor::PackagedTaskIIP::make(std::move(f)),
                              IDType(n, n), WylID(5), prompt, u"");
        // The two flags after the null impersonator are both plain bools and suppress is the
        // second; swapping them would still compile. The other settings stay neutral, which leaves
        // the switch as the one thing that varies between packets.
        return DefaultPacketInfo::create(options, WylID(5), tzk_, tzk_->getLocalEventMgr(),
                                         foundation::msg_svc::exchange::Routing({}, n), {}, nullptr,
                                         false, suppress, boost::none, boost::none, false,
                                         std::chrono::milliseconds(-1), {}, {});
    }
};

// A task that records that it ran.
std::function<boost::any()> ran(std::string const& label) {
    // The label is captured by value because the returned function outlives the argument. The
    // entry reads "task 1" for label "1"; tests look it up with journalIndex, where -1 means that
    // the body never ran.
    return [label] {
        std::string entry("task ");
        entry.append(label);
        Journal::append(entry);
        return boost::any();
    };
}

// Its status 9 differs from the 2 that standard and unknown exceptions end with, so a result with
// 9 shows that the status came from getRuntimeException.
struct Convertible : nvutil::cmddistributor::ConvertibleToRuntimeException {
    nvutil::cmddistributor::RuntimeException getRuntimeException() const override {
        return nvutil::cmddistributor::RuntimeException(inExecutionStatus{9}, "converted", "c:v",
                                                        "", {}, {}, false, {});
    }
};

using FlushFailure =
    foundation::core::except::Exception<NUVRAK::FileIO::FlushError, std::exception, void>;

}  // namespace

// Whatever way the run ends (success, a failure it absorbs, one it passes on), the previous
// packet is suspended before this one starts and resumed after this one's result is out.
TEST_F(Execute, AnnouncesSuspendedStartedResultResumedInThatOrder) {
    // The body runs inside the packet's task. The field rethrown says whether execute lets the
    // exception out to its caller, and status is what the requester's result must carry; the two
    // are independent, as the second and third case both give 2.
    struct Case {
        char const* name;
        std::function<void()> body;
        bool rethrown;
        int status;
    };
    Case const cases[] = {
        {"success", [] {}, false, 0},
        {"absorbed", [] { throw std::runtime_error("absorbed"); }, false, 2},
        {"rethrown", [] { throw Tolvarind::lxe::DbstepBackoutException(); }, true, 2},
    };
    subscribeAll();
    uint64_t n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Journal::clear();
        tzkhost::testing::clearCapturedLogs();
        // Each case takes two fresh numbers (1 and 2, then 3 and 4, then 5 and 6), so the answers
        // looked up by number below cannot be those of an earlier case.
        uint64_t const previousNumber = ++n;
        uint64_t const number = ++n;
        auto previous = task(previousNumber);
        auto packet = task(number, [&c, number] {
            // The body must run with the big lock held. The check after the run that this thread
            // no longer owns it covers the rethrown case too, so the lock has to be released
            // during unwinding as well.
            EXPECT_TRUE(nvutil::bvn::getBFL()->isOwnedByCurrentThread());
            Journal::append("task " + std::to_string(number));
            c.body();
            return boost::any();
        });
        // The exception is caught here rather than expected with a macro, so the same order checks
        // run for all three endings.
        bool thrown = false;
        try {
            packet->execute(nullptr, previous, prompt);
        } catch (...) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.rethrown);
        // The closing colon keeps the search exact: "id=1:" does not match an entry with "id=10:".
        std::string const previousId = "id=" + std::to_string(previousNumber) + ":";
        long const suspended = journalIndex("getSuspendedEventType> flag=1");
        long const started = journalIndex("getStartedEventType> flag=1");
        long const ran = journalIndex("task " + std::to_string(number));
        long const last = journalIndex("LastIIPEvent flag=1");
        long const completed = journalIndex("IIPCompletedEvent flag=1");
        long const reply = journalIndex("reply request=" + std::to_string(number));
        long const resumed = journalIndex("getResumedEventType> flag=1");
        // Only the first index needs a check against 0. A missing entry has index -1, so in the
        // strict chain below any later step that was not announced fails: with suspended at 0, a
        // missing start would ask for 0 < -1.
        EXPECT_GE(suspended, 0);
        EXPECT_LT(suspended, started);
        EXPECT_LT(started, ran);
        EXPECT_LT(ran, last);
        EXPECT_LT(last, completed);
        EXPECT_LT(completed, reply);
        EXPECT_LT(reply, resumed);
        // The search starts at the suspended entry itself, so getting the same index back means
        // that this very entry names the previous packet, not some later one.
        EXPECT_EQ(journalIndex(previousId, suspended), suspended)
            << "the previous one is suspended";
        EXPECT_EQ(journalIndex(previousId, resumed), resumed) << "the previous one is resumed";
        EXPECT_EQ(journalCount("getResumedEventType> flag=1"), 1u);
        EXPECT_FALSE(nvutil::bvn::getBFL()->isOwnedByCurrentThread());
        EXPECT_EQ(logged("Executed without runtime error "), c.status == 0);
        auto const result = onlyResult(number);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus(), c.status);
        EXPECT_TRUE(replies(previousNumber).empty());  // the previous packet is still running
    }
}

TEST_F(Execute, APacketWithoutPluginOrResultFailsWithStatus2) {
    // The task holds an empty function, and the empty PluginCreator below gives the packet no
    // plugin. Nothing can run or produce a result, yet the requester must still get an answer.
    PluginOptions options(boost::make_shared<nvutil::cmddistributor::PackagedTaskIIP const>(
                              nvutil::cmddistributor::PackagedTaskIIP::Function()),
                          IDType(3, 3), WylID(5), prompt, u"");
    // The arguments are filled in by hand and the packet is constructed directly instead of
    // through create, because this is how the test hands in a creator of its own.
    PacketInfoArgs args(options, WylID(5), tzk_, PluginCreator(), tzk_->getLocalEventMgr(),
                        foundation::msg_svc::exchange::Routing({}, 3), {}, nullptr, false, false,
                        boost::none, boost::none, false, std::chrono::milliseconds(-1), {}, {});
    auto packet = boost::make_shared<DefaultPacketInfo>(args);
    EXPECT_FALSE(packet->getPlugin());
    packet->execute(nullptr, {}, prompt);
    auto const result = onlyResult(3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(mnGetExecutionStatus(), inExecutionStatus{2});
}

TEST_F(Execute, EachKindOfFailureEndsTheRunAsItShould) {
    // The log text is what follows "Finishing : " in the packet's message and identifies the
    // branch that took the exception. Status and rethrown are checked separately, since a failure
    // may be answered and still passed on.
    struct Case {
        char const* log;
        std::function<void()> raise;
        int status;
        bool rethrown;
    };
    // The same FatalException type is passed on when thrown bare but absorbed when it arrives
    // inside a PostHandledErrorException, as the two entries in the table show.
    auto userError = boost::make_shared<Tolvarind::System::FatalException const>("handled");
    // A new kind of failure needs its own entry here. Kinds that share a base depend on the order
    // in which the run tests them: std::bad_alloc is a std::exception, so its own message appears
    // only if it is recognised before the general case. Two kinds end with status 0 although they
    // are rethrown; they carry no error but do not count as a run without runtime error.
    std::vector<Case> const cases = {
        {"Got shutdown exception ", [] { throw bvn::ShutdownException(0); }, 4, true},
        {"Got fatal exception ", [] { throw Tolvarind::System::FatalException("fatal"); }, 2, true},
        {"Got dbquit exception ", [] { throw Tolvarind::lxe::DebugQuitException(true); }, 3, true},
        {"Got LxeDebugException exception ", [] { throw Tolvarind::lxe::LxeDebugException(); }, 0,
         true},
        {"Got PostHandledErrorException ",
         [userError] { throw Tolvarind::lxe::PostHandledErrorException(userError); }, 2, false},
        {"Got InterruptExceptionEnvelope ",
         [] { throw Tolvarind::QException::InterruptExceptionEnvelope(); }, 4, false},
        {"Got InterruptException ", [] { throw Tolvarind::System::InterruptException(); }, 4,
         false},
        {"Got CommandLineParserException ",
         [] { throw CommandLineParserException(u"1 +", "p:e", u"bad", 2); }, 2, false},
        {"Got RuntimeException ",
         [] {
             throw nvutil::cmddistributor::RuntimeException(inExecutionStatus{7}, "m", "i", "", {},
                                                            {}, false, {});
         },
         7, false},
        {"Got QExceptionEnvelope ",
         [] { throw Tolvarind::QException::QExceptionEnvelope("q:e", u"bad", nullptr, false); }, 2,
         false},
        {"Got ConvertibleToRuntimeException ", [] { throw Convertible(); }, 9, false},
        {"Got IUserException ",
         [] {
             throw FlushFailure(foundation::core::except::MessageID("NUVRAK:FileIO", "FlushError"));
         },
         2, false},
        {"Got DbstepBackoutException ", [] { throw Tolvarind::lxe::DbstepBackoutException(); }, 2,
         true},
        {"Got IncompleteCommandException ", [] { throw IncompleteCommandException(); }, 0, true},
        {"Got bad alloc exception ", [] { throw std::bad_alloc(); }, 2, false},
        {"Got std exception ", [] { throw std::runtime_error("x"); }, 2, false},
        {"Got char* exception ", [] { throw "boom"; }, 2, false},
        {"Got unknown exception ", [] { throw 42; }, 2, false},
    };
    uint64_t n = 10;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.log);
        tzkhost::testing::clearCapturedLogs();
        // The return type has to be spelled out, because a bare return {} gives the compiler
        // nothing to deduce it from. That line is not reached, as every entry's raise throws.
        auto packet = task(++n, [&c]() -> boost::any {
            c.raise();
            return {};
        });
        bool thrown = false;
        try {
            packet->execute(nullptr, {}, prompt);
        } catch (...) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.rethrown);
        // The leading "Got " and the trailing space in each entry make the match exact. "Got
        // InterruptException " is not found in "Got InterruptExceptionEnvelope ", nor "Got
        // RuntimeException " in "Got ConvertibleToRuntimeException ".
        std::string finishing("Finishing : ");
        finishing.append(c.log);
        EXPECT_TRUE(logged(finishing));
        EXPECT_FALSE(logged("Executed without runtime error "));
        auto const result = onlyResult(n);  // rethrown or not: answered exactly once
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getStatus(), c.status);
        // An error is attached exactly when the status is not 0, so a requester may use either to
        // tell failure from success.
        EXPECT_EQ(static_cast<bool>(result->getError()), c.status != 0);
        // The status must also be left where mnGetExecutionStatus reads it, not just in the result
        // sent to the requester.
        EXPECT_EQ(mnGetExecutionStatus(), inExecutionStatus{c.status});
    }
}

TEST_F(Execute, AStandardExceptionKeepsItsMessage) {
    // Without the explicit return type this lambda, which only throws, would return void and could
    // not be used as a function that yields boost::any.
    auto packet = task(1, []() -> boost::any { throw std::runtime_error("x"); });
    packet->execute(nullptr, {}, prompt);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result && result->getError());
    EXPECT_EQ(result->getError()->getMessage(), "x");
}

TEST_F(Execute, AFailedFlushFailsASuccessfulRunExceptInTasksMode) {
    nvutil::vm::VirtualMachineScope vm(WylID(9), BvnID(9));
    // The flush keeps failing for both runs below. The first body succeeds and its packet still
    // ends in the branch for user exceptions; the second differs only in tasks mode and ends with
    // status 0.
    tzkhost::testing::setFlushSucceeds(false);
    task(1, ran("1"))->execute(nullptr, {}, prompt);
    auto const failed = onlyResult(1);
    ASSERT_TRUE(failed && failed->getError());
    EXPECT_EQ(failed->getError()->getIdentifier(), "NUVRAK:FileIO:FlushError");
    EXPECT_TRUE(logged("Finishing : Got IUserException "));
    tzkhost::testing::setTasksMode(true);
    task(2, ran("2"))->execute(nullptr, {}, prompt);
    EXPECT_EQ(onlyResult(2)->getStatus(), 0);
}

TEST_F(Execute, RunsWithTheRequestsCapabilitiesAndGivesThemBack) {
    nvutil::vm::VirtualMachineScope vm(WylID(9), BvnID(9));
    Request r;
    // Capabilities 0 and 3 are bits 1 and 8, so the journal shows the list as 9. Once capability 0
    // is taken away, the same request shows 8.
    r.capabilities = capabilities::CapabilityList{0, 3};
    r.task = ran("caps");
    make(r)->execute(nullptr, {}, prompt);
    long const set = journalIndex("capabilities 9");
    EXPECT_GE(set, 0);
    EXPECT_LT(set, journalIndex("task caps"));
    // The full mask must not appear before the task's own entry: the run works under the request's
    // list, and the wider one returns after the body.
    EXPECT_GT(journalIndex("capabilities ffffffff"), journalIndex("task caps"));

    // A manager that runs prewarm and bootstrap work only takes capability 0 away.
    tzk_->setPermissionLevel(PREWARM_AND_BOOTSTRAP_ONLY);
    // The first run left a "capabilities 9" entry behind; without this clear the check below that
    // no such entry exists would fail.
    Journal::clear();
    r.number = 2;
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_GE(journalIndex("capabilities 8"), 0);
    EXPECT_EQ(journalIndex("capabilities 9"), -1);
}

TEST_F(Execute, SwitchesTheBridgeAndTheRoutingTagsForTheRunAndBack) {
    // Each setting starts out opposite to what the run needs: bridge mode off although the request
    // turns it on, and a tag that must be absent during the run and present again afterwards. A
    // run that switched nothing would fail.
    tzkhost::testing::Interpreter::setBridgeMode(false);
    tzkhost::testing::setRichCommandWindow(true);
    nvutil::io::routing::replaceAllTags({{u"before", IDType(9, 9)}});
    Request r;
    r.capabilities = capabilities::CapabilityList{6};  // the flag: the bridge mode goes on
    r.task = [] {
        EXPECT_TRUE(tzkhost::testing::Interpreter::bridgeMode());
        auto const tags = nvutil::io::routing::getAllTags();
        EXPECT_EQ(tags.count(u"before"), 0u);
        return boost::any();
    };
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_FALSE(tzkhost::testing::Interpreter::bridgeMode());
    EXPECT_EQ(nvutil::io::routing::getAllTags().count(u"before"), 1u);
    // Client stream 0 wrote to the command window.
    EXPECT_TRUE(services::io::CmdWinSinkHandle::isDirty());

    // Without the flag the bridge mode is off for the run.
    tzkhost::testing::Interpreter::setBridgeMode(true);
    // The request object is reused, so it needs a new number to keep the two answers apart. The
    // bridge mode now starts on, the reverse of the first half, to show that a missing flag
    // actively turns it off.
    r.number = 2;
    r.capabilities = capabilities::CapabilityList{};
    r.task = [] {
        EXPECT_FALSE(tzkhost::testing::Interpreter::bridgeMode());
        return boost::any();
    };
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_TRUE(tzkhost::testing::Interpreter::bridgeMode());
}

// The switch is the packet's while it runs and what it was before once the run has ended,
// however the run ends.
TEST_F(Execute, TheDebugControlSwitchIsThePacketsOnlyWhileItRuns) {
    using tzkhost::testing::Interpreter;
    IInterpreter* const bridge = IInterpreter::GetInterpreterBridge();
    ASSERT_NE(bridge, nullptr);
    // One ending for success, one for a failure that execute absorbs and one for a failure it
    // passes on. With both starting values and both packet settings this makes 12 runs.
    std::function<void()> const endings[] = {
        [] {},
        [] { throw std::runtime_error("absorbed"); },
        [] { throw Tolvarind::lxe::DbstepBackoutException(); },
    };
    uint64_t n = 0;
    for (bool const before : {false, true}) {
        for (bool const suppress : {false, true}) {
            for (auto const& ending : endings) {
                // The trace is built before n is incremented, so n % 3 is the index into endings:
                // 0, 1, 2 for the first three runs, then 0 again at n = 3.
                SCOPED_TRACE(testing::Message()
                             << "before " << before << " packet " << suppress << " case " << n % 3);
                bridge->suppressDebugControlOutput(before);
                // Starts empty so that a body that never ran fails the comparison below for either
                // value of suppress; a plain bool would pass by chance for one of them.
                std::optional<bool> during;
                auto const packet = debugControlTask(++n, suppress, [&] {
                    during = Interpreter::debugControlOutputSuppressed();
                    ending();
                    return boost::any();
                });
                // Only the exception of the third ending may leave execute. Any other type is not
                // caught here and fails the test.
                try {
                    packet->execute(nullptr, {}, prompt);
                } catch (Tolvarind::lxe::DbstepBackoutException const&) {
                }
                EXPECT_EQ(during, suppress);
                EXPECT_EQ(Interpreter::debugControlOutputSuppressed(), before);
            }
        }
    }
}

TEST_F(Execute, ANestedRunGivesTheOuterPacketItsDebugControlSwitchBack) {
    using tzkhost::testing::Interpreter;
    std::optional<bool> inner;
    std::optional<bool> outerAfterInner;
    boost::shared_ptr<IntermediatePacketInfo> outer;
    // The pointer is declared before it is assigned so that the body can hand the outer packet to
    // the nested run as its previous one. Capturing it by reference works because the body runs
    // only in execute below, after the assignment.
    outer = debugControlTask(1, true, [&] {
        debugControlTask(2, false, [&] {
            inner = Interpreter::debugControlOutputSuppressed();
            return boost::any();
        })->execute(nullptr, outer, prompt);
        // Read after the nested execute has returned but still inside the outer body: the inner
        // packet had the switch off, and the outer one must find its own value again before it
        // goes on.
        outerAfterInner = Interpreter::debugControlOutputSuppressed();
        return boost::any();
    });
    outer->execute(nullptr, {}, prompt);
    EXPECT_EQ(inner, false);
    EXPECT_EQ(outerAfterInner, true);
    EXPECT_FALSE(Interpreter::debugControlOutputSuppressed());
    EXPECT_EQ(replies(1).size(), 1u);
    EXPECT_EQ(replies(2).size(), 1u);
}

TEST_F(Execute, AnIncompleteCommandAsksForItsContinuation) {
    auto packet = task(1, []() -> boost::any { throw IncompleteCommandException(); });
    // The run does two things with this exception: it passes it to the caller, and it still
    // answers the requester, with a result that has no error.
    EXPECT_THROW(packet->execute(nullptr, {}, prompt), IncompleteCommandException);
    EXPECT_EQ(services::prompt::getInputRequester(), nvutil::prompt::InputRequester{7});
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->getError());
}

TEST_F(Execute, TheCrashReportNamesTheRequestWhileItRuns) {
    Request r;
    // One character keeps the expected text short: u'A' is 0x0041, and its two bytes, low one
    // first, appear in the report as 4100.
    r.source = std::u16string(1, u'A');
    r.task = [] {
        EXPECT_EQ(tzkhost::testing::crashReportProperty("Interpreter 5").value_or("none"),
                  "Executing request: 4100");
        return boost::any();
    };
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_FALSE(tzkhost::testing::crashReportProperty("Interpreter 5"));

    // With the handler registered, the same text is looked for in the manager's own annotation,
    // now with the interpreter's name in front, instead of in a crash report property. Either way
    // it must be gone once the run has ended.
    tzkhost::testing::setCrashHandlerRegistered(true);
    r.number = 2;
    r.task = [this] {
        EXPECT_EQ(tzk_->getCrashAnnotation().get(), u"Interpreter 5: Executing request: 4100");
        return boost::any();
    };
    make(r)->execute(nullptr, {}, prompt);
    EXPECT_EQ(tzk_->getCrashAnnotation().get(), u"");
}

TEST_F(Execute, AnInterruptRequestedForThePacketEndsItBeforeItsPluginRuns) {
    auto packet = task(1, ran("1"));
    // The request is made before execute, so the run has to notice it on its way to the plugin;
    // the missing "task 1" entry shows that the body was not entered.
    packet->interrupt();
    packet->execute(nullptr, {}, prompt);
    EXPECT_EQ(journalIndex("task 1"), -1);
    EXPECT_EQ(onlyResult(1)->getStatus(), 4);
    EXPECT_GE(journalIndex("interrupt handled=0"), 0);
}

TEST_F(Execute, AnInterruptFromElsewhereGoesOnWhileInterruptsAreTaken) {
    utInterruptMode const on(tzk_->getInterruptStateData(), utInterruptMode::on);
    // Nobody called interrupt() on this packet. With the interrupt mode on, execute answers the
    // requester with status 4 but passes the exception on and does not mark the interrupt as
    // handled; in the table of failures above, run without this mode, the same exception is
    // absorbed.
    auto elsewhere = task(1, []() -> boost::any { throw Tolvarind::System::InterruptException(); });
    EXPECT_THROW(elsewhere->execute(nullptr, {}, prompt), Tolvarind::System::InterruptException);
    EXPECT_EQ(onlyResult(1)->getStatus(), 4);
    EXPECT_EQ(journalIndex("interrupt handled=0"), -1);

    // One that was asked for this packet ends it and is handled here.
    auto asked = task(2, [&]() -> boost::any { throw Tolvarind::System::InterruptException(); });
    asked->interrupt();
    // The pending flag is lowered by hand, so what sets this packet apart from the one above is
    // just the interrupt() call made on it.
    tzk_->getInterruptStateData()->pending = false;
    // Cleared after interrupt(), so the "interrupt handled=0" entry found below can only come from
    // the run itself.
    Journal::clear();
    asked->execute(nullptr, {}, prompt);
    EXPECT_EQ(onlyResult(2)->getStatus(), 4);
    EXPECT_GE(journalIndex("interrupt handled=0"), 0);
}

TEST_F(Execute, TheInterruptModeIsOnOnlyWhileThePluginRuns) {
    EXPECT_FALSE(utInterruptMode::isInterruptEnabled());
    task(1, [] {
        EXPECT_TRUE(utInterruptMode::isInterruptEnabled());
        return boost::any();
    })->execute(nullptr, {}, prompt);
    EXPECT_FALSE(utInterruptMode::isInterruptEnabled());
}

// The manager's context ends while one of its packets runs: the run keeps the manager until
// its result is out, so the result still leaves through it (its packet trace records it).
TEST_F(Execute, KeepsTheQueueManagerUntilTheResultIsOut) {
    tzkhost::testing::setTraceEnabled(true);
    // Held through a pointer so that the packet's body can end the context in the middle of the
    // run.
    auto vm = std::make_unique<nvutil::vm::VirtualMachineScope>(WylID(21), BvnID(21));
    // The test watches the manager through a weak pointer, because a strong one would keep it
    // alive and hide the moment it is released. The fixture's tzk_ holds it just long enough to
    // build the packet and is reset before the run.
    std::weak_ptr<DefaultTzk> manager = DefaultTzk::create(WylID(21), BvnID(21));
    tzk_ = manager.lock();
    auto packet = task(1, [&vm] {
        vm.reset();  // the context ends: shutdown, and the registry lets the manager go
        return boost::any();
    });
    tzk_.reset();
    ASSERT_FALSE(manager.expired());
    packet->execute(nullptr, {}, prompt);
    // The body has already ended the context and the test holds no strong pointer, so the run's
    // own hold was the last one. It must be let go by the time execute returns.
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(replies(1).size(), 1u);
    size_t iipTraces = 0;
    for (auto const& e : tzkhost::testing::traceEvents()) iipTraces += e.logger == "IIP" ? 1 : 0;
    EXPECT_EQ(iipTraces, 3u);  // started, result sent, finished
}

// Shutdown answers a packet that is still running (from another thread); when the run unwinds
// it does not answer again.
TEST_F(Execute, AnswersAtMostOnceWhenShutdownAnswersARunningPacket) {
    boost::shared_ptr<DefaultPacketInfo> packet;
    packet = task(1, [&packet] {
        // The thread is joined inside the body, so its answer is certain to come before the body
        // returns. The body runs with the big lock held, which means that discard and reportResult
        // must not wait for that lock, or this join would never finish.
        std::thread shutdown([&packet] {
            packet->discard();
            packet->reportResult(createRuntimeException(inExecutionStatus{4}, false),
                                 WhenToDequeue::DEQUEUE_NONE);
        });
        shutdown.join();
        // This value must be dropped: the requester already has status 4, and onlyResult below
        // accepts no second answer.
        return boost::any(std::string("too late"));
    });
    packet->execute(nullptr, {}, prompt);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
    EXPECT_TRUE(packet->hasSentResult());
    // The unwinding run only lowered the interrupt request.
    EXPECT_GT(journalIndex("interrupt pending=0", journalIndex("reply request=1")), 0);
}

// The pointer form of dynamic_cast yields null for another type instead of throwing, and it also
// accepts types derived from E.
template <class E>
bool isEvent(tzkhost::testing::BaseEvent const& event) {
    return dynamic_cast<E const*>(&event) != nullptr;
}

// A shutdown on another thread stops the packet while its Started event is being published:
// the requester is told it stopped (status 4), once, and the packet's body never runs.
TEST_F(Execute, APacketThatShutdownStopsAsItStartsNeverRuns) {
    // A manager of its own context: the shutdown ends with it.
    nvutil::vm::VirtualMachineScope const vm(WylID(23), BvnID(23));
    tzk_ = DefaultTzk::create(WylID(23), BvnID(23));
    subscribeAll();
    auto const packet = task(1, ran("body"));
    // The packet is executed directly and not taken from the queue, so the test puts it on the
    // execution stack itself; shutdown can then find it there as a running packet.
    DefaultTzkTestAccess::pushExecuting(*tzk_, TzkQueueEntry(prompt, packet, u"", u"", {}));
    bool held = false;
    tzkhost::testing::setPublishObserver([&](tzkhost::testing::EventMgr const&,
                                             tzkhost::testing::BaseEvent const& event,
                                             std::string const&) {
        // The flag makes the observer act once, and it is set before the thread starts because
        // events published during the shutdown may come through here too. It also proves
        // afterwards that the Started event was really seen.
        if (held || !isEvent<cmddistributor::IIPStartedEvent>(event)) return;
        held = true;
        // Joining here holds up the publication until the shutdown is complete, so the run resumes
        // with a packet that has already been answered.
        std::thread([this] { tzk_->shutdown(); }).join();
    });
    packet->execute(nullptr, {}, prompt);
    tzkhost::testing::setPublishObserver(nullptr);
    ASSERT_TRUE(held);
    EXPECT_EQ(journalIndex("task body"), -1);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
    // Both the shutdown and the unwinding run deal with the stack entry; it must be gone whichever
    // of them removes it.
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk_), 0u);
}

// What fails before the plugin runs (the previous packet's Suspended event, the Started event)
// is still answered, once, and the packet leaves the execution stack; so is a run whose
// last-packet or completed event cannot be published.
TEST_F(Execute, AFailingStateEventBeforeOrAfterTheRunStillAnswersOnce) {
    using tzkhost::testing::BaseEvent;
    // The field executeThrows marks the dividing line: a publication that fails before the plugin
    // runs leaves execute as an exception, while one that fails after the body does not reach the
    // caller.
    struct Case {
        char const* name;
        std::function<bool(BaseEvent const&)> fails;  // whether publishing the event throws
        bool executeThrows;
    };
    for (Case const& c : std::vector<Case>{
             {"suspended", &isEvent<cmddistributor::IIPSuspendedEvent>, true},
             {"started", &isEvent<cmddistributor::IIPStartedEvent>, true},
             {"last packet", &isEvent<cmddistributor::detail::LastIIPEvent>, false},
             {"completed", &isEvent<cmddistributor::IIPCompletedEvent>, false},
         }) {
        // Google Test has already called SetUp once, so each case tears down first. A fresh
        // fixture lets every case reuse the numbers 1 and 2 and still expect exactly one reply.
        TearDown();
        SetUp();
        SCOPED_TRACE(c.name);
        subscribeAll();
        tzkhost::testing::setPublishObserver(
            [&c](tzkhost::testing::EventMgr const&, BaseEvent const& event, std::string const&) {
                // Capturing c by reference is valid because the temporary vector lives as long as
                // the loop over it, and the observer is removed before the case ends.
                if (c.fails(event)) throw std::runtime_error("publication failed");
            });
        auto const previous = task(2);
        // The previous packet goes on the stack first, so it lies under the one that runs. If that
        // one is removed exactly once, the previous packet is the active one afterwards.
        DefaultTzkTestAccess::pushExecuting(*tzk_, TzkQueueEntry(prompt, previous, u"", u"", {}));
        auto const packet = task(1, ran("one"));
        DefaultTzkTestAccess::pushExecuting(*tzk_, TzkQueueEntry(prompt, packet, u"", u"", {}));
        if (c.executeThrows) {
            EXPECT_THROW(packet->execute(nullptr, previous, prompt), std::runtime_error);
        } else {
            packet->execute(nullptr, previous, prompt);
        }
        tzkhost::testing::setPublishObserver(nullptr);
        EXPECT_EQ(replies(1).size(), 1u);
        EXPECT_TRUE(packet->hasSentResult());
        EXPECT_EQ(tzk_->getActivePacket(), previous);
        // The previous packet was pushed by hand and never executed, so no run unwinds to take it
        // off the stack.
        tzk_->flushActive();
    }
}
