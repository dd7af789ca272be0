/*
 * Queues fake packets on a DefaultTzk and checks which ones a dequeue runs, in what order and
 * mode, what it returns and what stays queued. A packet's run is recorded in a shared journal,
 * which the tests read back as strings such as "a mode=4 previous=none". Many drains put a marker
 * behind the packets already queued and stop there, so the packet total after a call also shows
 * whether the marker was removed. The journal, prompt context, interrupt state and interpreter
 * knobs live outside the manager, so tests that make several calls clear or set them between
 * cases.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DequeueFixture.hpp"
#include "EnqueueTestSupport.hpp"
#include "Tolvarind/System.hpp"
#include "common/EventPublication.hpp"
#include "nvutil/io/UncaughtInterruptEvent.hpp"
#include "services/Modes.hpp"
#include "tzk/IncompleteCommandException.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Prompt.hpp"
#include "ut/InterruptState.hpp"

using namespace tzk;
using namespace dequeuetest;
using tzkhost::testing::Journal;
using tzkhost::testing::setPromptContextActive;
using tzkhost::testing::setPromptInputRequester;
using Strings = std::vector<std::string>;

namespace {

// Takes a raw number so that tests can loop over the modes and also pass values outside the table,
// such as 8 or 0xFFFFFFFF.
WhenToDequeue M(uint32_t m) {
    return WhenToDequeue(m);
}

// Stands for the plugin argument of an evaluation function. Functions that the host hands over
// never see it, so a test can call them without a plugin.
InternalEvalPlugin& unusedPlugin() {
    // No plugin is ever constructed in this buffer; it only gives the reference an aligned
    // address. An evaluation function that used its plugin argument must not be called with it.
    alignas(std::max_align_t) static unsigned char storage[64];
    return *reinterpret_cast<InternalEvalPlugin*>(storage);
}

// The host's evaluation function of a test prompt: records what it evaluates.
InterpreterEvalFunction recordingEvalFn() {
    // Narrows the text one UTF-16 unit at a time, so only ASCII text arrives in the journal as it
    // was written. The tests that count these entries keep to that, for example "evalFn x = 1".
    return [](std::u16string const& text, inWorkSpace_tag* const) {
        Journal::append("evalFn " + std::string(text.begin(), text.end()));
        return inExecutionStatus{0};
    };
}

// Counts from the journal, so a test that wants the requests of one call alone has to clear the
// journal before that call.
size_t inputRequests() {
    return Journal::count("cmddistributor requestInput");
}

// Calls a dequeue on a thread of its own and gives its answer, failing the test (and ending the
// process, which a dequeue that never returns would otherwise keep alive) when it takes longer
// than any dequeue of a few fake packets can.
bool answersInTime(std::function<bool()> const& dequeue) {
    std::promise<bool> answer;
    std::future<bool> answered = answer.get_future();
    // The callable must not throw: an exception leaving the thread's function would terminate the
    // whole process instead of failing one test. Capturing the locals by reference is sound
    // because the function either joins the thread or ends the process.
    std::thread caller([&] { answer.set_value(dequeue()); });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the dequeue never returned";
        // _Exit runs no destructors and need not flush stdio, so the failure text is flushed
        // first. Returning instead would destroy a thread that is still joinable, which calls
        // std::terminate.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    caller.join();
    return answered.get();
}

class Dequeue : public QueueFixture {
  protected:
    // A packet run that evaluates 'text' through the function on top of the eval-function stack.
    std::function<void(FakePacket&)> evaluate(std::u16string text) {
        // The evaluation function is looked up when the packet runs, not when it is queued, so the
        // packet sees whatever the dequeue has pushed by then. The text is copied into the
        // closure, while the fixture is held by pointer.
        return [this, text](FakePacket&) { tzk->getEvalFunction()(unusedPlugin(), text, nullptr); };
    }
};

}  // namespace

// Modes 3, 1 and 5 all run with the prompt's mode 4 rather than their own, and the idle packet
// between them is passed over without breaking the order of the others. The previous packet is the
// one that was active around the dequeue, hence "none" for all three, not the packet that ran just
// before.
TEST_F(Dequeue, PromptRunsAdmittedPacketsInQueueOrderWithOnePreviousPacket) {
    queue(M(3), "a");
    queue(M(6), "idle");
    queue(M(1), "b");
    queue(M(5), "c");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"a mode=4 previous=none", "b mode=4 previous=none",
                               "c mode=4 previous=none"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u) << "only the idle packet stays";
    EXPECT_EQ(count(6), 1u);
    EXPECT_FALSE(tzk->getActivePacket());
}

TEST_F(Dequeue, WhatEachDequeuePointRunsAtEachPermissionLevel) {
    struct Point {
        char const* name;
        std::function<void(DefaultTzk&)> dequeue;
    };
    auto const any = cmddistributor::TZK_STREAM_ANY;
    Point const points[] = {
        {"prompt", [any](DefaultTzk& z) { z.dequeue(any); }},
        {"debug prompt",
         [any](DefaultTzk& z) {
             setPromptContextActive(true);
             setPromptInputRequester(1);
             z.dequeue(any);
         }},
        {"ppe", [](DefaultTzk& z) { z.dequeue(M(1), boost::none); }},
        {"pause", [](DefaultTzk& z) { z.dequeue(M(2), boost::none); }},
        {"idle", [](DefaultTzk& z) { z.dequeue(M(6), boost::none); }},
        {"bootstrap", [](DefaultTzk& z) { z.dequeue(M(7), boost::none); }},
    };
    Strings const prewarmAndBootstrap{"pw", "m7"};
    // Only level ALL has rows, because at the two lower levels the result is the same at all six
    // points. The two prompt rows differ in m4 alone, which the debug prompt does not admit; m6 is
    // missing from both because other work was there to run.
    std::map<std::pair<PermissionToRun, std::string>, Strings> const expected{
        {{ALL, "prompt"}, {"m1", "m2", "m3", "pw", "m4", "m5", "m7"}},
        {{ALL, "debug prompt"}, {"m1", "m2", "m3", "pw", "m5", "m7"}},
        {{ALL, "ppe"}, {"m1"}},
        {{ALL, "pause"}, {"m1", "m2"}},
        {{ALL, "idle"}, {"m6"}},
        {{ALL, "bootstrap"}, {"m7"}},
    };
    // The fixture's own manager is shut down because the loop replaces it. Each case then makes a
    // manager with a new context number, so no packets carry over from the case before.
    tzk->shutdown();
    uint32_t context = 200;
    for (PermissionToRun level : {BOOTSTRAP_ONLY, PREWARM_AND_BOOTSTRAP_ONLY, ALL}) {
        for (auto const& point : points) {
            SCOPED_TRACE(std::string(point.name) + " at level " + std::to_string(level));
            tzkhost::testing::reset();
            tzk = DefaultTzk::create(WylID(++context), BvnID(1));
            tzk->setPermissionLevel(level);
            for (uint32_t m = 1; m <= 7; ++m) {
                queue(M(m), "m" + std::to_string(m));
                // The prewarm packet has mode 3 like m3 and differs from it by command name, which
                // is what the middle level goes by. It makes eight packets in total, and its place
                // after m3 fixes where "pw" appears in the expected order.
                if (m == 3)
                    queue(M(3), "pw",
                          PacketShape().named(u"Nuvrak.Internal.ServerOnly.PreWarmWork"));
            }
            point.dequeue(*tzk);
            Strings labels;
            // Keeps the text before the first space, so "m1 mode=4 previous=none" becomes "m1".
            // Labels in this test must therefore contain no spaces.
            for (auto const& run : runs()) labels.push_back(run.substr(0, run.find(' ')));
            // The map is consulted only for level ALL; for the lower levels at() would throw, as
            // they have no rows.
            Strings const want = level == BOOTSTRAP_ONLY ? Strings{"m7"}
                                 : level == PREWARM_AND_BOOTSTRAP_ONLY
                                     ? prewarmAndBootstrap
                                     : expected.at({level, point.name});
            EXPECT_EQ(labels, want);
            // At level ALL the prompt runs seven of the eight packets and leaves m6, so 8 - 7 = 1.
            // A marker left behind would make the total 2.
            EXPECT_EQ(tzk->getTotalPacketCount(), 8u - want.size()) << "no marker is left";
            tzk->shutdown();
        }
    }
}

// What a prompt dequeue does with one queued packet (not a command line), from the input
// requester (-1: no prompt context), the stream the caller names, the permission level, and the
// packet's mode and stream: the mode the packet runs with, or 0 when it stays queued.
uint32_t promptTakes(int32_t requester, TzkStreamID argument, PermissionToRun level, uint32_t mode,
                     uint32_t stream) {
    // Requester 2 asks for input from stream 0. Requesters 1 and 3 select the debug prompt state
    // 5; the rest, including -1 for no context, give state 4.
    bool const streamZero = requester == 2;
    uint32_t const promptState = requester == 1 || requester == 3 ? 5 : 4;
    // The bootstrap level overrides the prompt state, so a packet that runs there reports mode 7
    // even when the requester would have chosen state 5.
    uint32_t const state = level == BOOTSTRAP_ONLY ? 7 : promptState;
    // The dequeue rule, with the modes the prompt states admit.
    auto const admits = [](uint32_t s, uint32_t m) {
        switch (s) {
            case 4:
                return m != 0 && m != 6;
            case 5:
                return m != 0 && m != 4 && m != 6;
            default:
                return s == 7 && m == 7;
        }
    };
    // The caller's stream counts only when it names none; otherwise the requester decides.
    bool const streamAccepts =
        argument != cmddistributor::TZK_STREAM_NONE && (!streamZero || stream == 0);
    // A named stream does not narrow the choice: with argument 5 and requester 0, packets from
    // streams 0 and 5 are both accepted. With requester 2, modes 1 and 2 pass whatever their
    // stream and whatever the argument.
    bool const filterAccepts =
        streamZero ? mode == 1 || mode == 2 || ((mode == 3 || mode == 4) && streamAccepts)
                   : streamAccepts;
    // With requester 2 only modes 1 and 2 count as work, since the packet in question is not a
    // command line. So a mode 3 packet from stream 0 stays queued there, although the filter above
    // would accept it.
    bool const work = streamZero ? mode == 1 || mode == 2 : admits(state, mode);
    // Without work only an idle packet runs, and only where its filter admits it.
    if (!work) return level == ALL && mode == 6 ? 6 : 0;
    // This comes before the filter check, so the stream argument does not matter at this level: a
    // mode 7 packet with no prompt context and TZK_STREAM_NONE still runs, with mode 4. With
    // requester 2 the line above has already answered 0.
    if (level == PREWARM_AND_BOOTSTRAP_ONLY) return mode == 7 ? state : 0;
    // Both tests have to pass. Mode 3 at level ALL with requester 0 is admitted by state 4, yet
    // stays queued when the argument is TZK_STREAM_NONE; with TZK_STREAM_ANY it runs and the
    // answer is 4.
    return admits(state, mode) && filterAccepts ? state : 0;
}

// Compares the dequeue with the rule in promptTakes over 5 requesters, 3 stream arguments, 3
// levels, 8 modes and 2 packet streams, 720 cases in all. Each case queues a single packet, so a
// total of 0 or 1 tells whether it was taken. A change to the dequeue rule has to be made in
// promptTakes too.
TEST_F(Dequeue, PromptTakesWhatItsFilterAdmitsByRequesterStreamModeAndPermission) {
    auto const any = cmddistributor::TZK_STREAM_ANY;
    auto const none = cmddistributor::TZK_STREAM_NONE;
    size_t taken = 0;
    for (int32_t requester : {-1, 0, 1, 2, 3}) {
        for (TzkStreamID argument : {any, none, TzkStreamID{5}}) {
            for (PermissionToRun level : {BOOTSTRAP_ONLY, PREWARM_AND_BOOTSTRAP_ONLY, ALL}) {
                for (uint32_t mode = 0; mode < 8; ++mode) {
                    for (uint32_t stream : {0u, 5u}) {
                        std::string const what =
                            "requester " + std::to_string(requester) + " argument " +
                            std::to_string(argument) + " level " + std::to_string(level) +
                            " mode " + std::to_string(mode) + " stream " + std::to_string(stream);
                        tzk->setPermissionLevel(level);
                        setPromptContextActive(requester >= 0);
                        setPromptInputRequester(requester < 0 ? 0 : requester);
                        Journal::clear();
                        queue(M(mode), "p", PacketShape().from(stream));
                        EXPECT_FALSE(tzk->dequeue(argument)) << what;
                        uint32_t const want = promptTakes(requester, argument, level, mode, stream);
                        Strings const ran = runs();
                        EXPECT_EQ(ran, want == 0 ? Strings{}
                                                 : Strings{"p mode=" + std::to_string(want) +
                                                           " previous=none"})
                            << what;
                        EXPECT_EQ(tzk->getTotalPacketCount(), want == 0 ? 1u : 0u) << what;
                        taken += want != 0;
                        // Whatever stayed is taken away for the next case.
                        setPromptContextActive(false);
                        // The level and the prompt context are put back first, because either
                        // could keep the packet in the queue. The queue-entry dequeue then clears
                        // it whatever its mode, including modes 0 and 6, which the prompt would
                        // not take as work.
                        tzk->setPermissionLevel(ALL);
                        tzk->qeDequeue(boost::none, any, {});
                        // Stops the whole sweep, since a leftover packet would falsify the totals
                        // of the cases that follow.
                        ASSERT_EQ(tzk->getTotalPacketCount(), 0u) << what;
                    }
                }
            }
        }
    }
    // Guards against an empty success: if the rule answered 0 for every case, a dequeue that did
    // nothing would pass all the checks above.
    EXPECT_GT(taken, 0u);
}

TEST_F(Dequeue, PacketsQueuedDuringTheDrainWaitForTheNextPrompt) {
    // Whether a wake-up is pending on the manager's condition (taking it).
    auto const condition = tzk->getPpeCondition();
    auto const wakeupPending = [&] { return condition->timed_wait(std::chrono::milliseconds(0)); };
    // "later" is queued while the drain is running and so lands behind its marker. That is why it
    // waits for the second prompt although its mode is admitted.
    queue(M(3), "first", PacketShape().onRun([this](FakePacket&) { queue(M(3), "later"); }));
    // Takes the wake-up that queuing the packets may have raised. One found after the dequeue must
    // then come from the end of the drain, which announces the work still waiting.
    queue(M(3), "second", PacketShape().onRun([&](FakePacket&) { wakeupPending(); }));
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"first mode=4 previous=none", "second mode=4 previous=none"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
    EXPECT_TRUE(wakeupPending()) << "work is left behind the marker";
    Journal::clear();
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"later mode=4 previous=none"}));
    EXPECT_FALSE(wakeupPending()) << "nothing is left";
}

// The nested dequeue runs b and c while "outer" is still active, so both name it as previous; c
// does not name b, which has finished by then. The final total of 0 shows that neither the inner
// nor the outer drain leaves a marker.
TEST_F(Dequeue, NestedPromptGivesEveryPacketTheOuterPacketAsPrevious) {
    queue(M(3), "outer", PacketShape().onRun([this](FakePacket&) {
        tzk->dequeue(cmddistributor::TZK_STREAM_ANY);
    }));
    queue(M(3), "b");
    queue(M(1), "c");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"outer mode=4 previous=none", "b mode=4 previous=outer",
                               "c mode=4 previous=outer"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
}

// A user command line ends the drain: what stands before it runs first, then the line itself with
// the caller's function pushed, and the call returns true. "after" stays queued although its mode
// is admitted.
TEST_F(Dequeue, PromptStopsAtAUserCommandLineAndRunsItWithThePromptFunction) {
    size_t depthInRun = 0;
    queue(M(3), "packet");
    queue(M(3), "line", PacketShape().line().onRun([&](FakePacket& p) {
        depthInRun = DefaultTzkTestAccess::evalDepth(*tzk);
        evaluate(u"x = 1")(p);
    }));
    queue(M(3), "after");
    InterpreterEvalFunction const evalFn = recordingEvalFn();
    EXPECT_TRUE(tzk->dequeue(boost::none, cmddistributor::TZK_STREAM_ANY, evalFn));
    EXPECT_EQ(runs(), (Strings{"packet mode=4 previous=none", "line mode=4 previous=none"}));
    EXPECT_EQ(Journal::count("evalFn x = 1"), 1u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u) << "the last packet stays, the marker is gone";
    EXPECT_EQ(count(3), 1u);
    // The prompt's function was on top for the line only.
    EXPECT_EQ(depthInRun, 2u);
    EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*tzk), 1u);
}

// A dequeue for mode 1 called from inside a run pushes an evaluation function of its own, so the
// depth is 2 while "inner" runs. Both the stack and the count of executing packets must be back at
// their resting values, 1 and 0, when the outer call returns.
TEST_F(Dequeue, ANestedStateDequeueRunsThroughTheDefaultFunction) {
    size_t depthInNestedRun = 0;
    queue(M(3), "outer",
          PacketShape().onRun([this](FakePacket&) { tzk->dequeue(M(1), boost::none); }));
    queue(M(1), "inner", PacketShape().onRun([&](FakePacket&) {
        depthInNestedRun = DefaultTzkTestAccess::evalDepth(*tzk);
    }));
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"outer mode=4 previous=none", "inner mode=1 previous=outer"}));
    EXPECT_EQ(depthInNestedRun, 2u);
    EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*tzk), 1u);
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk), 0u);
}

TEST_F(Dequeue, StreamDequeueAndQueueEntryDequeueRunALineWithTheEmptyFunctionAsGiven) {
    // Neither gives the line a function to evaluate through, and neither stands the default one
    // in for it: evaluating fails, and the pushed function is popped again.
    struct Case {
        char const* name;
        std::function<bool(DefaultTzk&)> dequeue;
    };
    for (Case const& c : std::vector<Case>{
             {"stream", [](DefaultTzk& t) { return t.dequeue(cmddistributor::TZK_STREAM_ANY); }},
             {"queue entry",
              [](DefaultTzk& t) {
                  return t.qeDequeue(boost::none, TzkStreamID{4}, InterpreterEvalFunction());
              }},
         }) {
        SCOPED_TRACE(c.name);
        queue(M(3), "line", PacketShape().line().onRun(evaluate(u"x")));
        // Calling an empty boost::function throws this exception, so it proves that the line
        // really met the empty function and not the default one.
        EXPECT_THROW(c.dequeue(*tzk), boost::bad_function_call);
        EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*tzk), 1u);
        // Empties the queue so that the next case starts with its own line alone.
        tzk->flushQueued(inExecutionStatus{4});
    }
}

// Each case sets up a drain that leaves its packet queued or stops early, the situations in which
// a marker could be left behind. Repeating the call on the same manager makes a leak of one marker
// per call add up.
TEST_F(Dequeue, MarkerDrainsEndAndTheQueueDoesNotGrow) {
    struct Case {
        char const* name;
        PermissionToRun level;
        int32_t requester;  // -1: no prompt context
        std::function<void(Dequeue&)> arrange;
        std::function<void(DefaultTzk&)> dequeue;
    };
    auto const any = cmddistributor::TZK_STREAM_ANY;
    auto const none = cmddistributor::TZK_STREAM_NONE;
    Case const cases[] = {
        {"prompt under prewarm and bootstrap only", PREWARM_AND_BOOTSTRAP_ONLY, -1,
         [](Dequeue& t) { t.queue(M(3), "not prewarm"); },
         [any](DefaultTzk& z) { z.dequeue(any); }},
        {"queue-entry dequeue, input from stream 0", ALL, 2,
         [](Dequeue& t) { t.queue(M(3), "stream 5", PacketShape().from(5)); },
         [any](DefaultTzk& z) { z.qeDequeue(boost::none, any, {}); }},
        {"queue-entry dequeue, no stream", ALL, -1, [](Dequeue& t) { t.queue(M(3), "stream 0"); },
         [none](DefaultTzk& z) { z.qeDequeue(boost::none, none, {}); }},
        {"prompt stopping at a command line", ALL, -1,
         [](Dequeue& t) { t.queue(M(3), "line", PacketShape().line()); },
         [any](DefaultTzk& z) { EXPECT_TRUE(z.dequeue(any)); }},
        {"queue-entry dequeue stopping at a command line", ALL, -1,
         [](Dequeue& t) { t.queue(M(3), "line", PacketShape().line()); },
         [any](DefaultTzk& z) { EXPECT_TRUE(z.qeDequeue(boost::none, any, {})); }},
        {"pause dequeue under prewarm and bootstrap only", PREWARM_AND_BOOTSTRAP_ONLY, -1,
         [](Dequeue& t) { t.queue(M(2), "pause"); },
         [](DefaultTzk& z) { z.dequeue(M(2), boost::none); }},
    };
    tzk->shutdown();
    uint32_t context = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tzkhost::testing::reset();
        tzk = DefaultTzk::create(WylID(++context), BvnID(1));
        tzk->setPermissionLevel(c.level);
        if (c.requester >= 0) {
            setPromptContextActive(true);
            setPromptInputRequester(c.requester);
        }
        for (int round = 0; round < 4; ++round) {
            c.arrange(*this);
            // Taken after the new packet is queued and before the dequeue, so any rise can only
            // come from the dequeue itself.
            uint64_t const before = tzk->getTotalPacketCount();
            c.dequeue(*tzk);
            EXPECT_LE(tzk->getTotalPacketCount(), before) << "round " << round;
        }
        // One packet is added in each of the four rounds, so even when none of them runs the total
        // is 4. Anything above that is not a packet of this test.
        EXPECT_LE(tzk->getTotalPacketCount(), 4u);
        EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk), 0u);
        tzk->shutdown();
    }
}

TEST_F(Dequeue, PendingInterruptLeavesBeforeAnythingIsTaken) {
    auto const any = cmddistributor::TZK_STREAM_ANY;
    // Covers the prompt, the queue-entry dequeue, and the state dequeue both with and without a
    // countdown, because the interrupt has to be noticed in all four before a packet is taken.
    std::function<void(DefaultTzk&)> const operations[] = {
        [any](DefaultTzk& z) { z.dequeue(any); },
        [any](DefaultTzk& z) { z.qeDequeue(boost::none, any, {}); },
        [](DefaultTzk& z) { z.dequeue(M(4), boost::none); },
        [](DefaultTzk& z) { z.dequeue(M(4), size_t{2}); },
    };
    // Subscribes to the event so that the count of zero below does not merely reflect a missing
    // listener.
    tzk->getLocalEventMgr()->subscribe(
        foundation::msg_svc::eventmgr::detail::eventTypeTag<nvutil::io::UncaughtInterruptEvent>());
    for (auto const& operation : operations) {
        Journal::clear();
        queue(M(3), "waiting");
        utGetInterruptStateData()->pending = true;
        EXPECT_THROW(operation(*tzk), Tolvarind::System::InterruptException);
        EXPECT_TRUE(runs().empty());
        EXPECT_EQ(tzk->getTotalPacketCount(), 1u) << "the packet stays, the marker is gone";
        EXPECT_EQ(Journal::count("publish nvutil::io::UncaughtInterruptEvent"), 0u);
        EXPECT_FALSE(utGetInterruptStateData()->handled);
        // Runs the packet that the interrupted call left behind. It also shows that throwing used
        // up the pending interrupt, since otherwise this call would throw as well.
        tzk->dequeue(M(4), boost::none);
        EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
    }
}

// An interrupt thrown by a running packet is published on the manager's own event manager and
// still reaches the caller. This holds for a packet in the drain and for a command line, hence two
// events. Unlike an interrupt found pending beforehand, it costs the packet: the queue is empty
// afterwards.
TEST_F(Dequeue, InterruptEscapingARunAtThePromptIsAnnounced) {
    auto const& em = tzk->getLocalEventMgr();
    em->subscribe(
        foundation::msg_svc::eventmgr::detail::eventTypeTag<nvutil::io::UncaughtInterruptEvent>());
    auto const interrupted = [](FakePacket&) { throw Tolvarind::System::InterruptException(); };
    queue(M(3), "packet", PacketShape().onRun(interrupted));
    EXPECT_THROW(tzk->dequeue(cmddistributor::TZK_STREAM_ANY),
                 Tolvarind::System::InterruptException);
    queue(M(3), "line", PacketShape().line().onRun(interrupted));
    EXPECT_THROW(tzk->dequeue(cmddistributor::TZK_STREAM_ANY),
                 Tolvarind::System::InterruptException);
    EXPECT_EQ(Journal::count("publish nvutil::io::UncaughtInterruptEvent flag=1 em=" +
                             std::to_string(em->getID())),
              2u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
    EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*tzk), 1u) << "the line's function was popped";
    // The state dequeue announces nothing.
    queue(M(1), "ppe", PacketShape().onRun(interrupted));
    EXPECT_THROW(tzk->dequeue(M(1), boost::none), Tolvarind::System::InterruptException);
    EXPECT_EQ(Journal::count("publish nvutil::io::UncaughtInterruptEvent"), 2u);
}

TEST_F(Dequeue, PromptRecordsItsArgumentsAndTheInterruptItAnnounces) {
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", 2 | 4);
    tzkhost::testing::captureLogs();
    queue(M(3), "packet",
          PacketShape().onRun([](FakePacket&) { throw Tolvarind::System::InterruptException(); }));
    EXPECT_THROW(tzk->dequeue(cmddistributor::TZK_STREAM_ANY),
                 Tolvarind::System::InterruptException);
    std::vector<std::string> texts;
    for (auto const& r : tzkhost::testing::capturedLogs("tzk::DefaultTzk")) texts.push_back(r.text);
    // Compares whole log texts, not parts of them, so the leading spaces in the expected strings
    // matter. The stream 4294967295 is TZK_STREAM_ANY, the argument of the call above, printed as
    // an unsigned number.
    auto const has = [&](std::string const& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has(" ws=not initialized clientStreamID=4294967295"));
    EXPECT_TRUE(has(" clientStreamID=4294967295 userEvalOnly=false"));
    EXPECT_TRUE(has("Publishing UncaughtInterruptEvent on EventMgr " +
                    std::to_string(tzk->getLocalEventMgr()->getID())));
}

TEST_F(Dequeue, IdleFallback) {
    queue(M(6), "idle 1");
    queue(M(6), "idle 2");
    // The dequeue for mode 1 does not fall back to idle packets, and with nothing else queued it
    // returns false. The one for mode 2 does fall back, but runs a single idle packet in a call.
    EXPECT_FALSE(tzk->dequeue(M(1), boost::none));
    EXPECT_TRUE(runs().empty());
    // Tracing starts only here, so the events below belong to the mode 2 call alone: one for the
    // mode asked for and one for the idle step it fell back to.
    tzkhost::testing::setTraceEnabled(true);
    EXPECT_TRUE(tzk->dequeue(M(2), boost::none)) << "an idle packet is still counted";
    EXPECT_EQ(runs(), (Strings{"idle 1 mode=6 previous=none"}));
    std::vector<std::string> modes;
    for (auto const& e : tzkhost::testing::traceEvents()) {
        if (e.event == "dequeue") modes.push_back(e.members.at("mode").asString());
    }
    EXPECT_EQ(modes, (Strings{"pause", "idle"}));
    // Mode 5 falls back to idle as well and takes "idle 2". Nothing is counted after that, so this
    // time the answer is false.
    EXPECT_FALSE(tzk->dequeue(M(5), boost::none));
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
}

// With no other work the prompt keeps taking idle packets until none is left and then asks for
// input once. It looks for new work between them: "idle 3" queues a mode 3 packet, so the call
// returns before "idle 4" and leaves "woken" for the next prompt.
TEST_F(Dequeue, PromptRunsIdlePacketsOneByOneUntilOtherWorkComes) {
    queue(M(6), "idle 1");
    queue(M(6), "idle 2");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"idle 1 mode=6 previous=none", "idle 2 mode=6 previous=none"}));
    EXPECT_EQ(inputRequests(), 1u);

    Journal::clear();
    queue(M(6), "idle 3", PacketShape().onRun([this](FakePacket&) { queue(M(3), "woken"); }));
    queue(M(6), "idle 4");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"idle 3 mode=6 previous=none"}));
    EXPECT_EQ(inputRequests(), 0u) << "new prompt work ends the call at once";
    EXPECT_EQ(count(3), 1u);
}

// A user command line is only taken at the prompt; queued for the idle or pending-events point,
// no internal dequeue takes it. Those dequeues then say that they took nothing, and the prompt
// does not spin on its idle step: the line stays queued and counted.
TEST_F(Dequeue, ADequeueThatCanTakeNothingSaysSo) {
    struct Case {
        char const* name;
        uint32_t mode;
        std::function<bool(DefaultTzk&)> dequeue;
    };
    for (Case const& c : std::vector<Case>{
             {"prompt over an idle line", 6,
              [](DefaultTzk& t) { return t.dequeue(cmddistributor::TZK_STREAM_ANY); }},
             {"idle", 6, [](DefaultTzk& t) { return t.dequeue(M(6), size_t{1}); }},
             {"pause over an idle line", 6, [](DefaultTzk& t) { return t.dequeue(M(2), {}); }},
             {"pending events", 1, [](DefaultTzk& t) { return t.dequeue(M(1), {}); }},
             {"pause", 2, [](DefaultTzk& t) { return t.dequeue(M(2), size_t{3}); }},
         }) {
        SCOPED_TRACE(c.name);
        queue(M(c.mode), "line", PacketShape().line());
        // False has to come back even though the line is still queued and counted, unlike the idle
        // fallback, where a remaining packet that can run makes the answer true.
        EXPECT_FALSE(answersInTime([&] { return c.dequeue(*tzk); }));
        EXPECT_TRUE(runs().empty());
        EXPECT_EQ(count(c.mode), 1u);
        EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
        tzk->flushQueued(inExecutionStatus{4});
    }
}

// A drain's marker carries the null identifier; looking that identifier up finds no request,
// and the marker stays where it is, so the drain still stops at it.
TEST_F(Dequeue, TheNullIdentifierFindsNoMarker) {
    struct Case {
        char const* name;
        std::function<void(DefaultTzk&)> lookUp;
    };
    for (Case const& c : std::vector<Case>{
             {"cancel",
              [](DefaultTzk& t) {
                  EXPECT_EQ(t.cancel(IDType(0, 0), true),
                            cmddistributor::IIPCancelReply::NOT_FOUND);
                  EXPECT_EQ(t.cancel(IDType(0, 0), false),
                            cmddistributor::IIPCancelReply::NOT_FOUND);
              }},
             {"run now", [](DefaultTzk& t) { EXPECT_FALSE(t.executeNow(IDType(0, 0))); }},
         }) {
        SCOPED_TRACE(c.name);
        Journal::clear();
        // "late" is queued during the drain and so stands behind the marker. If the look-up
        // removed the marker, the drain would have nothing to stop at and would run "late" too;
        // finding it still queued at the end proves the marker survived.
        queue(M(3), "first", PacketShape().identified(IDType(1, 1)).onRun([this, &c](FakePacket&) {
            queue(M(3), "late", PacketShape().identified(IDType(3, 1)));
            c.lookUp(*tzk);
        }));
        queue(M(3), "second", PacketShape().identified(IDType(2, 1)));
        EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
        EXPECT_EQ(runs(), (Strings{"first mode=4 previous=none", "second mode=4 previous=none"}));
        EXPECT_EQ(DefaultTzkTestAccess::queueLabels(*tzk), Strings{"late"});
        tzk->flushQueued(inExecutionStatus{4});
    }
}

// A countdown limits how many packets run, and the answer tells whether work remains. A count of 0
// runs nothing and returns true for the three waiting packets; a count of 2 runs p0 and p1 and
// returns true for p2. A mode of 8 or more is refused before the queue is touched, so the total
// stays 1.
TEST_F(Dequeue, CountdownAndModesOutsideTheTable) {
    for (int i = 0; i < 3; ++i) queue(M(1), "p" + std::to_string(i));
    EXPECT_TRUE(tzk->dequeue(M(1), size_t{0}));
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(tzk->dequeue(M(1), size_t{2}));
    EXPECT_EQ(runs(), (Strings{"p0 mode=1 previous=none", "p1 mode=1 previous=none"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u) << "a counted drain queues no marker";
    EXPECT_THROW(tzk->dequeue(M(8), boost::none), std::invalid_argument);
    EXPECT_THROW(tzk->dequeue(M(0xFFFFFFFFu), size_t{1}), std::invalid_argument);
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
}

// At this level the mode a caller asks for gives way to mode 7, so a dequeue for mode 1 runs
// "boot" and passes over the mode 1 packet. The answer is not a promise of runnable work: it is
// true after "boot" has run although only packets barred at this level remain.
TEST_F(Dequeue, BootstrapOnly) {
    tzk->setPermissionLevel(BOOTSTRAP_ONLY);
    queue(M(1), "ppe");
    EXPECT_FALSE(tzk->dequeue(M(1), boost::none)) << "no bootstrap packet is counted";
    queue(M(7), "boot");
    queue(M(6), "idle");
    EXPECT_TRUE(tzk->dequeue(M(1), boost::none)) << "the mode-1 packet is still counted";
    EXPECT_EQ(runs(), (Strings{"boot mode=7 previous=none"}));
    queue(M(7), "boot 2");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"boot mode=7 previous=none", "boot 2 mode=7 previous=none"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 2u) << "neither the idle nor the mode-1 packet ran";
    EXPECT_EQ(inputRequests(), 0u);
}

// Mode 3 packets are told apart by command name here: "plain" is held back, while the prewarm
// packet and the mode 7 packet run with the prompt's mode 4. No input is requested meanwhile, and
// raising the level lets the held packet run at the next prompt.
TEST_F(Dequeue, PrewarmAndBootstrapOnly) {
    tzk->setPermissionLevel(PREWARM_AND_BOOTSTRAP_ONLY);
    queue(M(3), "plain");
    queue(M(3), "prewarm", PacketShape().named(u"Nuvrak.Internal.ServerOnly.PreWarmWork"));
    queue(M(7), "boot");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(runs(), (Strings{"prewarm mode=4 previous=none", "boot mode=4 previous=none"}));
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
    EXPECT_EQ(inputRequests(), 0u);
    tzk->setPermissionLevel(ALL);
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
}

TEST_F(Dequeue, InputRequestWhenThePromptRunsDry) {
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(inputRequests(), 1u) << "empty queue";

    // Three packets are drained but input is requested once, not after each of them. The
    // comparison of journal positions shows that the request comes only after the last packet has
    // run.
    Journal::clear();
    queue(M(3), "a");
    queue(M(4), "b");
    queue(M(1), "ppe");
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    // Once, when the drain's own marker (a prompt entry too) has run.
    EXPECT_EQ(inputRequests(), 1u);
    EXPECT_LT(Journal::find("packet ppe execute"), Journal::find("cmddistributor requestInput"));

    Journal::clear();
    queue(M(3), "line", PacketShape().line());
    EXPECT_TRUE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_EQ(inputRequests(), 0u) << "a command line was taken";

    // With requester 2 a mode 3 packet from stream 5 is no work for the prompt. It stays queued,
    // and the prompt asks for input as if the queue were empty.
    Journal::clear();
    setPromptContextActive(true);
    setPromptInputRequester(2);
    queue(M(3), "other stream", PacketShape().from(5));
    EXPECT_FALSE(tzk->dequeue(cmddistributor::TZK_STREAM_ANY));
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(inputRequests(), 1u) << "no command line from stream 0 is queued";
}

// Three packets run but only two refreshes are counted, so not every run brings one. The first
// refresh must follow the run of "a", because it happens after a packet and not before it.
TEST_F(Dequeue, DispatcherIsRefreshedAfterPromptPackets) {
    queue(M(3), "a");
    queue(M(1), "ppe");
    queue(M(5), "b");
    tzk->dequeue(cmddistributor::TZK_STREAM_ANY);
    EXPECT_EQ(tzkhost::testing::Interpreter::refreshAtPromptCount(), 2u);
    EXPECT_LT(Journal::find("packet a execute"), Journal::find("dispatcher refreshAtPrompt"));

    // Without a dispatcher the prompt must still run its packet and skip the refresh, so the count
    // stays at 2 from the first half.
    tzkhost::testing::Interpreter::setDispatcherExists(false);
    queue(M(3), "c");
    tzk->dequeue(cmddistributor::TZK_STREAM_ANY);
    EXPECT_EQ(tzkhost::testing::Interpreter::refreshAtPromptCount(), 2u);
}

// Unlike the prompt, this dequeue passes over nothing: the idle packet runs in its turn, and
// "boot" runs although it comes from stream 9 and the caller names stream 4. All of them report
// mode 3. It still stops after a command line, and it neither requests input nor refreshes the
// dispatcher.
TEST_F(Dequeue, QueueEntryDequeueRunsEveryModeAsPromptWork) {
    queue(M(1), "ppe");
    queue(M(6), "idle");
    queue(M(7), "boot", PacketShape().from(9));
    queue(M(5), "debug");
    queue(M(3), "line", PacketShape().line().onRun(evaluate(u"y")));
    queue(M(3), "after");
    EXPECT_TRUE(tzk->qeDequeue(boost::none, TzkStreamID{4}, recordingEvalFn()));
    EXPECT_EQ(runs(), (Strings{"ppe mode=3 previous=none", "idle mode=3 previous=none",
                               "boot mode=3 previous=none", "debug mode=3 previous=none",
                               "line mode=3 previous=none"}));
    EXPECT_EQ(Journal::count("evalFn y"), 1u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
    EXPECT_EQ(inputRequests(), 0u);
    EXPECT_EQ(tzkhost::testing::Interpreter::refreshAtPromptCount(), 0u);
}

// An incomplete command is not passed on as an error: the exception is caught, the input requester
// is set and the call returns true as for a line that ran. In both halves the line has left the
// queue, so the total ends at 0.
TEST_F(Dequeue, QueueEntryDequeueAsksForTheRestOfAnIncompleteLine) {
    queue(M(3), "line",
          PacketShape().line().onRun([](FakePacket&) { throw IncompleteCommandException(); }));
    EXPECT_TRUE(tzk->qeDequeue(boost::none, cmddistributor::TZK_STREAM_ANY, {}));
    EXPECT_EQ(Journal::count("prompt setInputRequester 7"), 1u);
    // Any other failure of the line passes through.
    queue(M(3), "failing",
          PacketShape().line().onRun([](FakePacket&) { throw std::runtime_error("failed"); }));
    EXPECT_THROW(tzk->qeDequeue(boost::none, cmddistributor::TZK_STREAM_ANY, {}),
                 std::runtime_error);
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
}

// These two tests use no fixture, so they reset the host state themselves and shut down the
// manager that qeInstance makes. The second call must return the same object, and the registry
// size of 1 shows that it made no other.
TEST(QueueEngine, InstanceIsTheCurrentManagerMadeWhenMissing) {
    tzkhost::testing::reset();
    TzkQE& made = TzkQE::qeInstance();
    EXPECT_EQ(made.getWylID(), nvutil::contextmgr::BlessedWylID);
    EXPECT_EQ(&TzkQE::qeInstance(), &made);
    EXPECT_EQ(getAllDefaultTzks().size(), 1u);
    made.shutdown();
}

TEST(QueueEngine, InstanceWithoutAManagerThatCanBeCurrentFails) {
    tzkhost::testing::reset();
    tzkhost::testing::setStandaloneMode(true);
    EXPECT_THROW(TzkQE::qeInstance(), std::logic_error);
    // The manager was made all the same; it stays in the registry.
    ASSERT_EQ(getAllDefaultTzks().size(), 1u);
    // The failed call returned no reference, so the registry is the only way to reach the manager
    // and shut it down. The assertion above keeps front() from being called on an empty list.
    getAllDefaultTzks().front()->shutdown();
}
