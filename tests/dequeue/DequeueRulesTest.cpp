/*
 * Checks which queue entries a dequeue may take. The rule functions are compared with tables, the
 * filters are applied to entries built by hand, and the queries run against a real queue manager
 * holding a few packets. The prompt context and its requester are process-wide state: they select
 * the dequeue state and the stream, so a test sets them before it asks a rule or builds a filter.
 * In the query tests the order of queueing and dequeuing matters, because each check depends on
 * what is still queued.
 */
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DequeueFixture.hpp"
#include "common/Log.hpp"
#include "dequeue/DequeueRules.hpp"
#include "queue/QueueEntry.hpp"
#include "tzkhost/testing/Prompt.hpp"

using namespace tzk;
using namespace dequeuetest;
using tzkhost::testing::setPromptContextActive;
using tzkhost::testing::setPromptInputRequester;

namespace {

WhenToDequeue M(uint32_t m) {
    return WhenToDequeue(m);
}

// The modes each dequeue state admits; states 8 and 9 stand for every value above 7.
std::set<uint32_t> admitted(uint32_t state) {
    // States 0 and 3 are not listed and admit nothing, just like unknown ones. State 4 takes every
    // mode from 1 to 7 except 6, and state 5 drops mode 4 as well.
    switch (state) {
        case 1:
            return {1};
        case 2:
            return {1, 2};
        case 4:
            return {1, 2, 3, 4, 5, 7};
        case 5:
            return {1, 2, 3, 5, 7};
        case 6:
            return {6};
        case 7:
            return {7};
        default:
            return {};
    }
}

TzkQueueEntry entry(WhenToDequeue mode, boost::shared_ptr<IntermediatePacketInfo> packet,
                    std::u16string name = {}) {
    return TzkQueueEntry(mode, std::move(packet), std::move(name), {}, {});
}

}  // namespace

TEST(DequeueRule, AdmissionTableAndItsCountedForm) {
    for (uint32_t state = 0; state < 10; ++state) {
        for (uint32_t mode = 0; mode < 9; ++mode) {
            bool const expected = admitted(state).count(mode) != 0;
            EXPECT_EQ(isModeAllowed(M(state), M(mode)), expected)
                << "state " << state << " mode " << mode;
            // Mode 8 is checked against the rule above but has no slot in the counts. With a
            // single nonzero slot, the counted form must give the same answer as the rule for that
            // mode.
            if (mode >= 8) continue;
            PacketTypeCounts counts{};
            counts[mode] = 3;
            EXPECT_EQ(hasRunnablePackets(M(state), counts), expected)
                << "state " << state << " counted mode " << mode;
        }
        PacketTypeCounts none{};
        EXPECT_FALSE(hasRunnablePackets(M(state), none));
    }
}

TEST(DequeueRule, PromptStateAndStreamFollowThePromptContext) {
    struct Case {
        bool active;
        int32_t requester;
        int32_t current;
        WhenToDequeue promptState;
        TzkStreamID stream;
    };
    auto const any = cmddistributor::TZK_STREAM_ANY;
    Case const cases[] = {
        {false, 0, 0, M(4), any},
        {false, 1, 0, M(4), any},
        {false, 2, 0, M(4), any},
        {true, 0, 0, M(4), any},
        {true, 1, 1, M(5), any},
        {true, 3, 3, M(5), any},
        {true, 2, 2, M(4), TzkStreamID{0}},
        {true, 7, 7, M(4), any},
    };
    for (auto const& c : cases) {
        // Prompt settings outlive a row, so each one starts from a reset. Without an active
        // context the requester is ignored: setting 2 then yields current requester 0, state 4 and
        // any stream.
        tzkhost::testing::reset();
        setPromptContextActive(c.active);
        setPromptInputRequester(c.requester);
        SCOPED_TRACE(std::to_string(c.active) + " requester " + std::to_string(c.requester));
        EXPECT_EQ(static_cast<int32_t>(getCurrentInputRequester()), c.current);
        EXPECT_EQ(getPromptDequeueMode(), c.promptState);
        EXPECT_EQ(getRequesterStreamID(), c.stream);
    }
}

class DequeueFilters : public QueueFixture {
  protected:
    // Whether getFilter's filter accepts an entry of 'mode' from 'stream' (or without an IIP or
    // without a packet), for the given requester and stream argument.
    bool accepts(int32_t requester, TzkStreamID argument, uint32_t mode, PacketShape shape,
                 bool withPacket = true) {
        tzkhost::testing::reset();
        setPromptContextActive(true);
        // getFilter receives no requester and takes it from the prompt state, so this has to be
        // set before the filters are built.
        setPromptInputRequester(requester);
        auto const packet = withPacket ? makePacket("e", shape) : nullptr;
        bool const plain = getFilter(defaultTzkLogger(), argument, false)(entry(M(mode), packet));
        bool const userEvalOnly =
            getFilter(defaultTzkLogger(), argument, true)(entry(M(mode), packet));
        EXPECT_EQ(plain, userEvalOnly) << "userEvalOnly changed the filter";
        return plain;
    }
};

TEST_F(DequeueFilters, StreamAndPromptFilters) {
    auto const none = cmddistributor::TZK_STREAM_NONE;
    auto const any = cmddistributor::TZK_STREAM_ANY;
    PacketShape const s0 = PacketShape().from(0);
    PacketShape const s5 = PacketShape().from(5);
    PacketShape const noIIP = PacketShape().noIIP();
    // Requester 0: a stream other than "none" is replaced by "any".
    EXPECT_TRUE(accepts(0, TzkStreamID{7}, 3, s5));
    // Mode 6 passes although neither prompt state, 4 or 5, admits it: this filter goes by the
    // stream, not the mode. An entry without an IIP or a packet has no stream to compare and is
    // refused.
    EXPECT_TRUE(accepts(0, any, 6, s0));
    EXPECT_FALSE(accepts(0, any, 3, noIIP));
    EXPECT_FALSE(accepts(0, any, 3, {}, false));
    // "None" is kept and accepts nothing.
    for (uint32_t mode : {1u, 2u, 3u, 4u, 7u}) EXPECT_FALSE(accepts(0, none, mode, s0));
    // Requester 2: pause and pending-events work from any stream, prompt work only from
    // stream 0, nothing else.
    for (TzkStreamID argument : {none, any, TzkStreamID{5}}) {
        EXPECT_TRUE(accepts(2, argument, 1, s5));
        EXPECT_TRUE(accepts(2, argument, 2, s5));
        EXPECT_TRUE(accepts(2, argument, 2, {}, false));
        for (uint32_t mode : {0u, 5u, 6u, 7u}) EXPECT_FALSE(accepts(2, argument, mode, s0));
        EXPECT_FALSE(accepts(2, argument, 3, s5));
        EXPECT_FALSE(accepts(2, argument, 4, s5));
    }
    // The argument still counts for prompt work: "none" refuses it even from stream 0, while an
    // argument of stream 5 does not.
    EXPECT_TRUE(accepts(2, any, 3, s0));
    EXPECT_TRUE(accepts(2, TzkStreamID{5}, 4, s0));
    EXPECT_FALSE(accepts(2, none, 3, s0));
}

TEST_F(DequeueFilters, FiltersOfTheDequeueOperations) {
    auto const p = makePacket("p");
    auto const line = makePacket("line", PacketShape().from(0).line());
    std::u16string const prewarm = u"Nuvrak.Internal.ServerOnly.PreWarmWork";

    StreamRule const anyStream{cmddistributor::TZK_STREAM_ANY, false};
    StreamRule const noStream{cmddistributor::TZK_STREAM_NONE, false};
    auto const prompt4 = makePromptDequeueFilter(M(4), anyStream);
    auto const prompt5 = makePromptDequeueFilter(M(5), anyStream);
    EXPECT_TRUE(prompt4(entry(M(5), p)));
    EXPECT_FALSE(prompt5(entry(M(4), p)));
    // State 4 admits mode 3, so only the stream rule can cause this refusal.
    EXPECT_FALSE(makePromptDequeueFilter(M(4), noStream)(entry(M(3), p)));

    auto const prewarmFilter = makePrewarmFilter(prewarm);
    EXPECT_TRUE(prewarmFilter(entry(M(3), p, prewarm)));
    EXPECT_FALSE(prewarmFilter(entry(M(3), p)));
    EXPECT_TRUE(prewarmFilter(entry(M(7), p)));

    auto const internal = makeInternalFilter(M(2));
    // State 2 admits modes 1 and 2. A user line is refused despite its admitted mode, and an entry
    // without a packet is accepted.
    EXPECT_TRUE(internal(entry(M(1), p)));
    EXPECT_FALSE(internal(entry(M(1), line)));
    EXPECT_FALSE(internal(entry(M(3), p)));
    EXPECT_TRUE(internal(entry(M(2), nullptr)));

    auto const namedAll = makeNamedFilter({u"a", u"b"}, ALL);
    auto const namedBootstrap = makeNamedFilter({u"a"}, BOOTSTRAP_ONLY);
    EXPECT_TRUE(namedAll(entry(M(1), p, u"b")));
    EXPECT_FALSE(namedAll(entry(M(1), p, u"c")));
    EXPECT_FALSE(namedAll(entry(M(1), p)));
    EXPECT_TRUE(makeNamedFilter({u"a"}, PREWARM_AND_BOOTSTRAP_ONLY)(entry(M(1), p, u"a")));
    // The name matches, so the refusal comes from the permission, which turns mode 1 away but
    // accepts mode 7.
    EXPECT_FALSE(namedBootstrap(entry(M(1), p, u"a")));
    EXPECT_TRUE(namedBootstrap(entry(M(7), p, u"a")));
}

TEST_F(DequeueFilters, QueueQueries) {
    EXPECT_FALSE(tzk->hasUserInputPacket());
    EXPECT_FALSE(tzk->hasMatchingEntry(nullptr)) << "an empty queue never calls the filter";

    // Three near misses: the first differs from the line accepted further down only in its mode,
    // the third only in not being a user line, and the second comes from stream 5.
    queue(M(5), "debug line", PacketShape().from(0).line());
    queue(M(3), "other stream line", PacketShape().from(5).line());
    queue(M(4), "packet", PacketShape().from(0));
    EXPECT_FALSE(tzk->hasUserInputPacket());
    // The filter is an empty std::function; with entries queued it is now called, and that call
    // throws.
    EXPECT_THROW(tzk->hasMatchingEntry(nullptr), std::bad_function_call);
    queue(M(4), "line", PacketShape().from(0).line());
    EXPECT_TRUE(tzk->hasUserInputPacket());
    EXPECT_TRUE(tzk->hasMatchingEntry(&isUserInputEntry));
    EXPECT_FALSE(tzk->hasMatchingEntry([](TzkQueueEntry const& e) { return modeOf(e) == 7; }));
}

TEST_F(DequeueFilters, WaitingForInput) {
    // No prompt packet counted: waiting, whatever else is queued from stream 0.
    queue(M(1), "ppe", PacketShape().from(0));
    EXPECT_TRUE(tzk->isWaitingForInput());
    queue(M(3), "other stream", PacketShape().from(5));
    EXPECT_FALSE(tzk->isWaitingForInput());
    // Input from stream 0: waiting while nothing from stream 0 is queued.
    setPromptContextActive(true);
    setPromptInputRequester(2);
    EXPECT_FALSE(tzk->isWaitingForInput()) << "the mode-1 packet is from stream 0";
    // State 1 admits mode 1 alone, so this takes the stream 0 packet and leaves the one from
    // stream 5, which does not end the wait for requester 2.
    tzk->dequeue(M(1), boost::none);
    EXPECT_TRUE(tzk->isWaitingForInput());
    queue(M(3), "stream 0", PacketShape().from(0));
    EXPECT_FALSE(tzk->isWaitingForInput());
}

TEST_F(DequeueFilters, WaitingForAnotherPacket) {
    EXPECT_TRUE(tzk->isWaitingForAnotherPacket());
    // State 4 does not admit mode 6, so outside a prompt context the answer depends on packets
    // being queued, not on the admission table.
    queue(M(6), "idle");
    EXPECT_FALSE(tzk->isWaitingForAnotherPacket()) << "an idle packet is counted";
    tzk->dequeue(M(6), boost::none);
    // At a debug prompt a mode-4 packet is not admitted.
    setPromptContextActive(true);
    setPromptInputRequester(1);
    queue(M(4), "non-debug");
    EXPECT_TRUE(tzk->isWaitingForAnotherPacket());
    queue(M(5), "debug");
    EXPECT_FALSE(tzk->isWaitingForAnotherPacket());
}

TEST_F(DequeueFilters, CountsOfModesOutsideTheTableAreZero) {
    queue(M(3), "p");
    // Modes without a slot in the counts answer 0, even the largest 32-bit value, while the total
    // still shows the one queued packet.
    EXPECT_EQ(tzk->getPacketTypeCount(M(8)), 0u);
    EXPECT_EQ(tzk->getPacketTypeCount(M(0xFFFFFFFFu)), 0u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 1u);
}
