#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../dequeue/DequeueFixture.hpp"
#include "DefaultTzkTestAccess.hpp"
#include "EnqueueTestSupport.hpp"
#include "hooks/WorkProcs.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/contextmgr/WylID.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/WorkspaceWorkProcs.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/PackagedTaskComponent.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "ut/InterruptMode.hpp"

using namespace dequeuetest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tzkhost::testing::Journal;

namespace {

using Proc = void (*)(void*);

// A registered procedure: what its call does is up to the test.
struct Slot {
    std::string name;
    std::function<void()> action;
    std::vector<std::string>* calls = nullptr;
};

void callSlot(void* data) {
    auto* slot = static_cast<Slot*>(data);
    if (slot->calls) slot->calls->push_back(slot->name);
    if (slot->action) slot->action();
}

// A second function, to order entries by function address too.
void callSlotToo(void* data) {
    callSlot(data);
}

// The host's components registering and removing work procedures.
int add(Proc fn, void* data) {
    return services::detail::addWorkProc(fn, data);
}
int remove(Proc fn, void* data) {
    return services::detail::removeWorkProc(fn, data);
}

// The manager of the current context runs the work procedures; the host's other component runs
// "packaged_task" packets; the runs measure their budget on a clock that the procedures move.
class WorkProcs : public QueueFixture {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        component_.emplace(tzkhost::testing::registerPackagedTaskComponent());
        tzk = tzk::DefaultTzk::create(nvutil::contextmgr::BlessedWylID, tzk::BvnID(1));
        ASSERT_EQ(tzk::getCurrentDefaultTzk(), tzk);
        tzk::detail::setWorkProcClock([this] { return now_; });
    }

    // A work-procedure packet runs at the pause point; nothing else is queued there.
    void runPause() { tzk->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, boost::none); }
    uint64_t armed() const { return count(WhenToDequeue::DEQUEUE_AT_PAUSE); }
    void advance(Clock::duration d) { now_ += d; }
    // A procedure that moves the clock on by d at each call.
    Slot ticking(std::string name, Clock::duration d) {
        return Slot{std::move(name), [this, d] { advance(d); }, &calls};
    }

    std::vector<std::string> calls;
    std::optional<nvutil::ScopedFactoryRegistration> component_;

  private:
    Clock::time_point now_{};
};

bool lessThan(std::pair<Proc, Slot*> a, std::pair<Proc, Slot*> b) {
    auto key = [](std::pair<Proc, Slot*> p) {
        return std::make_pair(reinterpret_cast<uintptr_t>(p.first),
                              reinterpret_cast<uintptr_t>(p.second));
    };
    return key(a) < key(b);
}

}  // namespace

TEST_F(WorkProcs, TheSameProcedureTwiceIsOneEntryAndOnePacket) {
    Slot a = ticking("a", 300ms);
    Slot b = ticking("b", 0ms);
    EXPECT_EQ(add(&callSlot, &a), 0);
    EXPECT_EQ(armed(), 1u);
    EXPECT_EQ(add(&callSlot, &a), 0);
    EXPECT_EQ(add(&callSlot, &b), 0);
    EXPECT_EQ(remove(&callSlot, &calls), 0);  // not registered: nothing happens
    EXPECT_EQ(armed(), 1u);
    runPause();
    // One pass (the first call spends the whole budget), each entry once.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "a"), 1);
    // The packet that ran is gone and the next one is queued, with the interrupts restored.
    EXPECT_EQ(armed(), 1u);
    EXPECT_FALSE(utInterruptMode::isInterruptEnabled());
}

TEST_F(WorkProcs, CallsComeInAddressOrderWithInterruptsOff) {
    std::vector<Slot> slots(3);
    std::vector<bool> interruptsOn;
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i] = Slot{std::to_string(i),
                        [&] {
                            interruptsOn.push_back(utInterruptMode::isInterruptEnabled());
                            advance(100ms);
                        },
                        &calls};
    }
    std::vector<std::pair<Proc, Slot*>> order = {
        {&callSlotToo, &slots[0]}, {&callSlot, &slots[2]}, {&callSlot, &slots[1]}};
    for (auto const& [fn, slot] : order) add(fn, slot);
    runPause();
    std::sort(order.begin(), order.end(), lessThan);
    std::vector<std::string> expected;
    for (auto const& entry : order) expected.push_back(entry.second->name);
    // 300 ms a pass: one pass in the 250 ms budget.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(interruptsOn, std::vector<bool>(3, false));
}

// The budget: 250 ms, 1 ms under an automation server, capped by what is left of a sleep.
TEST_F(WorkProcs, TheRunEndsWithItsBudgetAfterAWholePass) {
    Slot slow = ticking("slow", 100ms);
    add(&callSlot, &slow);
    runPause();
    EXPECT_EQ(calls.size(), 3u);  // at 100, 200 and 300 ms

    calls.clear();
    tzkhost::testing::setAutomationServer(true);
    runPause();
    EXPECT_EQ(calls.size(), 1u);
    tzkhost::testing::setAutomationServer(false);

    // A sleep of 150 ms under way: two calls; the sleep ends once they were made.
    calls.clear();
    tzk->getPpeCondition()->sleep(150ms, boost::none, [&] { return !calls.empty(); });
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(armed(), 1u);
}

TEST_F(WorkProcs, ARemainingSleepUnderOneMillisecondRunsNothingButRearms) {
    Slot a = ticking("a", 0ms);
    add(&callSlot, &a);
    // Each packet that the short sleep runs has no time left: it calls nothing, and the next
    // one is queued in its place.
    tzk->getPpeCondition()->sleep(std::chrono::microseconds(500));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(armed(), 1u);
}

TEST_F(WorkProcs, MoreThanTenWaitingPacketsMakeThePassYield) {
    Slot a = ticking("a", 100ms);
    add(&callSlot, &a);
    // The pause dequeue's own marker waits too: with nine prompt packets ten wait in all.
    for (int i = 0; i < 9; ++i) queue(WhenToDequeue::DEQUEUE_AT_PROMPT, "p" + std::to_string(i));
    runPause();
    EXPECT_EQ(calls.size(), 3u);
    calls.clear();
    queue(WhenToDequeue::DEQUEUE_AT_PROMPT, "p9");
    runPause();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(armed(), 1u);
}

TEST_F(WorkProcs, AProcedureThatRemovesItselfIsGoneAfterTheRun) {
    Slot once{"once", nullptr, &calls};
    once.action = [&] { remove(&callSlot, &once); };
    add(&callSlot, &once);
    runPause();
    EXPECT_EQ(calls, std::vector<std::string>{"once"});
    // The container is empty: the packet that ran queued no other.
    EXPECT_EQ(armed(), 0u);
    runPause();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(WorkProcs, RemovalsAndAddsDuringARunKeepThePassAndTheLookUps) {
    std::vector<Slot> s(5);
    for (size_t i = 0; i < s.size(); ++i) s[i] = Slot{std::to_string(i), nullptr, &calls};
    // Entries by data address: s[0] < s[1] < ... Two passes: s[1] spends 200 ms of 250.
    s[1].action = [&] { advance(200ms); };
    s[2].action = [&] {
        remove(&callSlot, &s[3]);  // behind in this pass: never called again
        remove(&callSlot, &s[2]);  // itself
        add(&callSlot, &s[4]);     // behind: called in this very pass
        add(&callSlot, &s[0]);     // ahead: called from the next pass on
        add(&callSlot, &s[1]);     // there already
    };
    for (size_t i : {3, 1, 2}) add(&callSlot, &s[i]);
    runPause();
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "2", "4", "0", "1", "4"}));

    // The look-ups still find every entry: s[3] comes back, s[0] and s[4] leave.
    calls.clear();
    s[1].action = [&] { advance(300ms); };
    add(&callSlot, &s[3]);
    remove(&callSlot, &s[0]);
    remove(&callSlot, &s[4]);
    runPause();
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "3"}));
}

TEST_F(WorkProcs, AThrowingProcedureGivesAnErrorResultAndTheNextRunWorks) {
    bool fail = true;
    Slot a{"a",
           [&] {
               advance(300ms);
               if (std::exchange(fail, false)) throw std::runtime_error("work proc failed");
           },
           &calls};
    add(&callSlot, &a);
    runPause();
    auto const replies = tzkhost::testing::sentReplies();
    ASSERT_EQ(replies.size(), 1u);
    auto const reply =
        boost::dynamic_pointer_cast<nvutil::cmddistributor::IIPReply const>(replies.back().reply);
    ASSERT_TRUE(reply && reply->getResult());
    ASSERT_TRUE(reply->getResult()->getError());
    EXPECT_EQ(reply->getResult()->getStatus(), 2);
    // The failed run re-armed and the next one is not taken for a nested one.
    EXPECT_EQ(armed(), 1u);
    runPause();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a"}));
}

// A packet dropped unrun arms the next one on its manager, from whichever thread drops it:
// the procedures run at the next pause dequeue, and one packet is queued at a time.
TEST_F(WorkProcs, ADroppedPacketArmsTheNextOneFromAnyThread) {
    struct Drop {
        char const* name;
        std::function<void()> run;
    };
    std::vector<Drop> const drops = {
        {"cancelAllExceptBootstrap", [this] { tzk->cancelAllExceptBootstrap(); }},
        {"cancel by its identifier", [] { tzk::DefaultTzk::cancel_deliver(tzk::IDType(), false); }},
        {"flush", [this] { tzk->flushQueued(inExecutionStatus(4)); }},
    };
    Slot a = ticking("a", 300ms);
    add(&callSlot, &a);
    for (Drop const& drop : drops) {
        for (bool const elsewhere : {false, true}) {
            SCOPED_TRACE(std::string(drop.name) + (elsewhere ? " on another thread" : ""));
            ASSERT_EQ(armed(), 1u);
            if (elsewhere) {
                std::thread(drop.run).join();
            } else {
                drop.run();
            }
            EXPECT_EQ(armed(), 1u);
            calls.clear();
            runPause();
            EXPECT_EQ(calls, std::vector<std::string>{"a"});
        }
    }
    EXPECT_EQ(armed(), 1u);
}

// A packet that cannot be queued (no plugin for "packaged_task", a shut-down manager) arms
// nothing in its place, which would queue and refuse packets without end; the next add arms the
// runner again. Shutdown leaves nothing queued.
TEST_F(WorkProcs, APacketThatCannotBeQueuedArmsNothingAndShutdownNothingAtAll) {
    Slot a = ticking("a", 300ms);
    Slot b = ticking("b", 0ms);
    component_.reset();
    add(&callSlot, &a);
    EXPECT_EQ(armed(), 0u);
    component_.emplace(tzkhost::testing::registerPackagedTaskComponent());
    add(&callSlot, &b);
    EXPECT_EQ(armed(), 1u);

    // Dropped once the plugin is gone: its successor is refused in turn.
    component_.reset();
    tzk->cancelAllExceptBootstrap();
    EXPECT_EQ(armed(), 0u);
    component_.emplace(tzkhost::testing::registerPackagedTaskComponent());
    add(&callSlot, &a);  // there already, but nothing is armed
    EXPECT_EQ(armed(), 1u);
    runPause();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));

    tzk->shutdown();
    EXPECT_EQ(armed(), 0u);
    EXPECT_TRUE(tzk::DefaultTzkTestAccess::queuedEntries(*tzk).empty());
    add(&callSlot, &b);
    EXPECT_TRUE(tzk::DefaultTzkTestAccess::queuedEntries(*tzk).empty());
}

// Removing the last procedure and adding one again while the packet waits keeps that one packet.
TEST_F(WorkProcs, OnePacketAtATime) {
    Slot a = ticking("a", 300ms);
    add(&callSlot, &a);
    remove(&callSlot, &a);
    add(&callSlot, &a);
    EXPECT_EQ(armed(), 1u);
    runPause();
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    EXPECT_EQ(armed(), 1u);
}

TEST_F(WorkProcs, AnAddWithoutAManagerLeavesNothingRegistered) {
    Slot a = ticking("a", 300ms);
    Slot b = ticking("b", 300ms);
    // A runtime context that has no queue manager yet; standalone, it does not fall back on the
    // manager of the default context.
    tzkhost::testing::setStandaloneMode(true);
    nvutil::vm::VirtualMachineScope vm(tzk::WylID(77), tzk::BvnID(77));
    ASSERT_EQ(tzk::getCurrentDefaultTzk(), nullptr);
    try {
        add(&callSlot, &a);
        ADD_FAILURE() << "no error";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "work procs requires an active tzk.");
    }
    // The manager that comes later gets a packet with the next add, and the failed entry is not
    // there.
    auto const later = tzk::DefaultTzk::create(tzk::WylID(77), tzk::BvnID(77));
    add(&callSlot, &b);
    EXPECT_EQ(later->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PAUSE), 1u);
    later->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, boost::none);
    EXPECT_EQ(calls, std::vector<std::string>{"b"});
    EXPECT_EQ(armed(), 0u);
    later->shutdown();
}

// A packet that ran and is let go on another thread arms the next one from there.
TEST_F(WorkProcs, APacketLetGoOnAnotherThreadArmsTheNextOne) {
    boost::shared_ptr<tzk::IntermediatePacketInfo> held;
    Slot a{"a", nullptr, &calls};
    a.action = [&] {
        held = tzk->getActivePacket();
        advance(300ms);
    };
    add(&callSlot, &a);
    runPause();
    ASSERT_TRUE(held);
    EXPECT_EQ(armed(), 0u);
    a.action = [&] { advance(300ms); };
    std::thread([p = std::move(held)]() mutable { p.reset(); }).join();
    EXPECT_EQ(armed(), 1u);
    runPause();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a"}));
}

// In a virtual machine each run asks the command distributor for one message pump, queued for
// the pause point as a request of its own.
TEST(WorkProcsPump, EachRunRequestsOneMessagePump) {
    tzkhost::testing::reset();
    auto const component = tzkhost::testing::registerPackagedTaskComponent();
    nvutil::vm::VirtualMachineScope vm(tzk::WylID(21), tzk::BvnID(21));
    auto const manager = tzk::DefaultTzk::create(tzk::WylID(21), tzk::BvnID(21));
    ASSERT_EQ(tzk::getCurrentDefaultTzk(), manager);
    Clock::time_point now{};
    tzk::detail::setWorkProcClock([&now] { return now; });
    Slot a{"a", [&now] { now += 300ms; }, nullptr};
    add(&callSlot, &a);
    manager->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, boost::none);
    EXPECT_EQ(Journal::count("cmddistributor send"), 1u);
    // The pump and the next work-procedure packet.
    EXPECT_EQ(manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PAUSE), 2u);
    remove(&callSlot, &a);
    manager->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, boost::none);
    EXPECT_EQ(manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PAUSE), 0u);
    manager->shutdown();
}
