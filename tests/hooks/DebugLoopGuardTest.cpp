// The debug-loop guard: input requester, stack watermark, evaluation scope, parked incomplete
// command and the debug-loop events.
#include "tzk/DebugLoopGuard.hpp"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "EnqueueTestSupport.hpp"
#include "Tolvarind/QStackWatermark.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "plugins/InternalEvalCall.hpp"
#include "tzkhost/testing/Events.hpp"
#include "tzkhost/testing/HostKnobs.hpp"

namespace enqtest {
namespace {

using nvutil::cmddistributor::DebugLoopEvent;
using nvutil::prompt::InputRequester;
using tzkhost::testing::Journal;

// A running packet whose requester has an event manager, and whose nested evaluation can fail.
class LoopPacket : public FakePacket {
  public:
    LoopPacket(std::string label, boost::shared_ptr<EventMgr> eventMgr, bool enterThrows)
        : FakePacket(options(std::move(label))),
          eventMgr_(std::move(eventMgr)),
          enterThrows_(enterThrows) {}
    boost::shared_ptr<EventMgr> getEventMgr() const override { return eventMgr_; }
    void enterNestedEvaluation() override {
        // The base call comes first, so the entry is journaled before the failure and the guard is
        // caught with part of its work done.
        FakePacket::enterNestedEvaluation();
        if (enterThrows_) throw std::runtime_error("no sinks");
    }

  private:
    static Options options(std::string label) {
        Options o;
        o.label = std::move(label);
        o.id = IDType(1, 0);
        return o;
    }
    boost::shared_ptr<EventMgr> eventMgr_;
    bool enterThrows_;
};

// One debug-loop event as published: on which event manager, which state, which requester.
struct Published {
    uint64_t em;
    int state;
    int requester;
    // Lets whole vectors of events be compared at once, so order, number and content are checked
    // together.
    bool operator==(Published const&) const = default;
};

// A queue manager current in its own virtual machine, and every debug-loop event published.
class DebugLoopGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        // The virtual machine scope comes before the manager and shares its identifier; the
        // assertion below confirms that this makes the manager the current one.
        vm_.emplace(wylid_, BvnID(wylid_.value));
        tzk_ = DefaultTzk::create(wylid_, BvnID(wylid_.value));
        ASSERT_EQ(getCurrentDefaultTzk(), tzk_);
        // The observer captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed. Events of other types are skipped by the cast.
        tzkhost::testing::setPublishObserver(
            [this](EventMgr const& em, foundation::msg_svc::eventmgr::BaseEvent const& e,
                   std::string const&) {
                if (auto const* loop = dynamic_cast<DebugLoopEvent const*>(&e))
                    published_.push_back({em.getID(), loop->getState(),
                                          static_cast<int>(loop->getInputRequester())});
            });
    }
    void TearDown() override {
        // Removed first, so that nothing published while the manager and the virtual machine go
        // away reaches published_.
        tzkhost::testing::setPublishObserver({});
        tzk_.reset();
        vm_.reset();
    }

    // Makes a packet of a requester with its own event manager the active one.
    boost::shared_ptr<LoopPacket> runPacket(bool enterThrows = false) {
        // Replaced on every call, so a test has to read its identifier after runPacket and not
        // before.
        requesterEm_ = nvutil::eventmgr::createLocalEventMgr();
        auto packet = boost::make_shared<LoopPacket>("a", requesterEm_, enterThrows);
        // The packet is put on the execution stack without being run. Nothing pops it by itself,
        // so a test ends with flushActive when it is done with the packet.
        DefaultTzkTestAccess::pushExecuting(
            *tzk_, TzkQueueEntry(WTD::DEQUEUE_AT_PROMPT, packet, u"", u"", {}));
        return packet;
    }
    size_t depth() const { return DefaultTzkTestAccess::evalDepth(*tzk_); }
    static int requester() { return static_cast<int>(services::prompt::getInputRequester()); }

    // Each fixture object takes the next number, starting at 40, so tests that share a process do
    // not meet in the same context.
    static inline uint32_t nextContext = 40;
    WylID const wylid_{nextContext++};
    std::optional<nvutil::vm::VirtualMachineScope> vm_;
    std::shared_ptr<DefaultTzk> tzk_;
    boost::shared_ptr<EventMgr> requesterEm_;
    std::vector<Published> published_;
};

TEST_F(DebugLoopGuardTest, GuardTableOverRequesterAndPublish) {
    struct Case {
        int requester;
        bool publish;
    };
    for (Case const c : {Case{1, true}, Case{1, false}, Case{2, true}, Case{2, false},
                         Case{3, true}, Case{7, false}}) {
        SCOPED_TRACE("requester " + std::to_string(c.requester) +
                     (c.publish ? " publish" : " silent"));
        Journal::clear();
        published_.clear();
        auto const packet = runPacket();
        // A value that no case uses, and not the initial 0, so that restoring the earlier
        // requester differs visibly from resetting it or leaving the guard's own in place.
        services::prompt::setInputRequester(InputRequester{5});
        tzk_->setIncompleteCommand(u"for i = 1:3");
        // Requester 2 is the one case that gets no stack watermark; the others do whether or not
        // they publish.
        bool const watermark = c.requester != 2;
        uint64_t const em = requesterEm_->getID();
        {
            DebugLoopGuard guard(InputRequester{c.requester}, {}, c.publish);
            EXPECT_EQ(requester(), c.requester);
            EXPECT_EQ(QStackWatermark::depth(), watermark ? 1 : 0);
            // The manager starts with one evaluation function and the guard adds one, so 2 inside
            // and 1 afterwards show a balanced push and pop.
            EXPECT_EQ(depth(), 2u);
            EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
            EXPECT_EQ(Journal::count("packet a enterNestedEvaluation"), 1u);
            // State 2 announces the start of the loop and state 1 its end. Both go to the event
            // manager of the running packet's requester.
            std::vector<Published> const started{{em, 2, c.requester}};
            EXPECT_EQ(published_, c.publish ? started : std::vector<Published>{});
        }
        EXPECT_EQ(requester(), 5);
        EXPECT_EQ(QStackWatermark::depth(), 0);
        EXPECT_EQ(depth(), 1u);
        EXPECT_EQ(tzk_->getIncompleteCommand(), u"for i = 1:3");
        EXPECT_EQ(Journal::count("packet a exitNestedEvaluation"), 1u);
        std::vector<Published> const both{{em, 2, c.requester}, {em, 1, c.requester}};
        EXPECT_EQ(published_, c.publish ? both : std::vector<Published>{});
        if (watermark) {
            // The watermark ends before the end of the loop is announced.
            long const end = Journal::find("stack watermark end 1");
            ASSERT_GE(end, 0);
            if (c.publish) {
                // The search starts at the watermark's end entry, so the start event journaled
                // earlier cannot satisfy it.
                EXPECT_GT(Journal::find("publish nvutil::cmddistributor::DebugLoopEvent", end),
                          end);
            }
        } else {
            EXPECT_EQ(Journal::count("stack watermark"), 0u);
        }
        // Takes this case's packet off the stack; otherwise the next case would run on top of it.
        tzk_->flushActive();
    }
}

TEST_F(DebugLoopGuardTest, WithoutARunningPacketTheEventsGoToAFreshEventManager) {
    {
        DebugLoopGuard guard(InputRequester{1}, {}, true);
        EXPECT_EQ(depth(), 2u);
    }
    ASSERT_EQ(published_.size(), 2u);
    // Equal identifiers show that the guard picks its event manager once and keeps it. Choosing
    // again at the end would send the end event where no listener of the start would hear it.
    EXPECT_EQ(published_[0].em, published_[1].em);
    EXPECT_NE(published_[0].em, tzk_->getLocalEventMgr()->getID());
    EXPECT_EQ(published_[0].state, 2);
    EXPECT_EQ(published_[1].state, 1);
    EXPECT_EQ(depth(), 1u);
}

TEST_F(DebugLoopGuardTest, NestedLoopsParkAndRestoreThePendingTextAlsoOnAnException) {
    tzk_->setIncompleteCommand(u"if x");
    {
        DebugLoopGuard outer(InputRequester{1}, {}, false);
        EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
        // Each guard saves the text it finds and clears it. Here outer holds "if x" and inner will
        // hold "while y", so leaving them brings the texts back in reverse order.
        tzk_->setIncompleteCommand(u"while y");
        try {
            DebugLoopGuard inner(InputRequester{3}, {}, true);
            EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
            EXPECT_EQ(QStackWatermark::depth(), 2);
            EXPECT_EQ(depth(), 3u);
            // Text left over from the inner loop has to be dropped when the exception unwinds it,
            // or it would replace "while y" in the outer loop.
            tzk_->setIncompleteCommand(u"for z");
            throw std::runtime_error("left by an error");
        } catch (std::runtime_error const&) {
        }
        EXPECT_EQ(tzk_->getIncompleteCommand(), u"while y");
        EXPECT_EQ(requester(), 1);
        EXPECT_EQ(depth(), 2u);
        EXPECT_EQ(published_.size(), 2u);  // the inner loop's start and end
    }
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"if x");
    EXPECT_EQ(requester(), 0);
    EXPECT_EQ(depth(), 1u);
}

TEST_F(DebugLoopGuardTest, TheLoopEvaluatesWithItsFunctionOrTheDefaultOne) {
    alignas(std::max_align_t) unsigned char storage[64] = {};
    auto& plugin = *reinterpret_cast<InternalEvalPlugin*>(storage);
    {
        // The function passed in takes just the text and the workspace, while the manager's
        // function is called with a plugin in front. The guard has to adapt it, and status 9
        // coming back shows that the call gets through.
        DebugLoopGuard guard(
            InputRequester{1},
            [](std::u16string const&, inWorkSpace_tag* const) { return inExecutionStatus{9}; },
            false);
        EXPECT_EQ(tzk_->getEvalFunction()(plugin, u"x", nullptr), inExecutionStatus{9});
    }
    DebugLoopGuard guard(InputRequester{1}, {}, false);
    auto const top = tzk_->getEvalFunction();
    // target returns null when the stored callable has another type, so this tells the plain
    // default function apart from a wrapper around an empty one.
    auto const* target = top.target<decltype(&detail::evalWithLocalReturn)>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, &detail::evalWithLocalReturn);
}

TEST_F(DebugLoopGuardTest, TheLoopLeavesThroughTheManagerItEnteredOn) {
    tzk_->setIncompleteCommand(u"if a");
    // Held by pointer so that the guard can be ended at a chosen moment, after another manager has
    // become current.
    auto guard =
        std::make_unique<DebugLoopGuard>(InputRequester{1}, InterpreterEvalFunction(), false);
    // The offset of 1000 keeps this context away from the numbers that nextContext hands out to
    // other fixtures.
    WylID const other(wylid_.value + 1000);
    nvutil::vm::VirtualMachineScope scope(other, BvnID(other.value));
    auto const second = DefaultTzk::create(other, BvnID(other.value));
    ASSERT_EQ(getCurrentDefaultTzk(), second);
    second->setIncompleteCommand(u"while b");
    // Looking up the current manager at this point would pop from second and overwrite its text.
    // The guard must use the manager it stored on entry.
    guard.reset();
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"if a");
    EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*second), 1u);
    EXPECT_EQ(second->getIncompleteCommand(), u"while b");
}

TEST_F(DebugLoopGuardTest, AScopeThatFailsHalfWayLeavesNothingBehind) {
    runPacket(true);
    services::prompt::setInputRequester(InputRequester{5});
    tzk_->setIncompleteCommand(u"if a");
    // The constructor throws, so the guard's own destructor does not run and the finished steps
    // have to be undone by the parts that did them.
    EXPECT_THROW(DebugLoopGuard(InputRequester{1}, {}, true), std::runtime_error);
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(requester(), 5);
    EXPECT_EQ(QStackWatermark::depth(), 0);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"if a");
    uint64_t const em = requesterEm_->getID();
    // The start was already announced, so listeners still get the matching end. The nested
    // evaluation was not entered completely, and so no exit is sent to the packet.
    EXPECT_EQ(published_, (std::vector<Published>{{em, 2, 1}, {em, 1, 1}}));
    EXPECT_EQ(Journal::count("packet a exitNestedEvaluation"), 0u);
    tzk_->flushActive();
}

TEST_F(DebugLoopGuardTest, WithoutACurrentManagerOnlyTheRequesterAndTheEventsApply) {
    tzkhost::testing::setStandaloneMode(true);
    vm_.reset();  // the manager is no longer current (and is shut down)
    ASSERT_EQ(getCurrentDefaultTzk(), nullptr);
    {
        DebugLoopGuard guard(InputRequester{3}, {}, true);
        EXPECT_EQ(requester(), 3);
        // The watermark follows from the requester and needs no manager, so it applies here as
        // well.
        EXPECT_EQ(QStackWatermark::depth(), 1);
    }
    EXPECT_EQ(requester(), 0);
    EXPECT_EQ(published_.size(), 2u);
}

}  // namespace
}  // namespace enqtest
