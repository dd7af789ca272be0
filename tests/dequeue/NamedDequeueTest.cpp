/*
 * Tests how the queue manager takes packets by name, runs one at once by its identifier, and
 * serves pause work while it waits. Labelled fake packets are queued and the manager is called on
 * the test's own thread. The checks then compare the runs recorded in the journal with the labels
 * still queued, so both what ran and what was left alone are covered. The journal is shared by the
 * whole process: the fixture resets the host state before a test, and a test clears the journal
 * between its phases. A second thread appears only where a wait has to give up the big lock.
 */
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "DequeueFixture.hpp"
#include "EnqueueTestSupport.hpp"
#include "Tolvarind/System.hpp"
#include "dequeue/PPEDequeue.hpp"
#include "dequeue/PauseDequeue.hpp"
#include "foundation/msg_svc/threadutil/CountedMutex.hpp"
#include "nvutil/bvn/BFL.hpp"
#include "nvutil/contextmgr/WylID.hpp"
#include "services/sysq/Sysq.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "ut/InterruptMode.hpp"

using namespace tzk;
using namespace dequeuetest;
using tzkhost::testing::Journal;
using Strings = std::vector<std::string>;
using Names = std::unordered_set<std::u16string>;

namespace {

WhenToDequeue M(uint32_t m) {
    return WhenToDequeue(m);
}

// A packet that a run-now request may drop when the packet it would nest in is interrupted.
class AutoCancelPacket : public FakePacket {
  public:
    using FakePacket::FakePacket;
    bool allowAutoCancel() const override { return true; }
};

// The manager of the default context, so that the hooks that act on the current manager find
// it; its packets carry identifiers for run-now.
class NamedDequeue : public QueueFixture {
  protected:
    // Replaces the base SetUp without calling it, since that one creates a manager for another
    // context. The base TearDown still shuts this manager down. The assertion ends a test whose
    // hooks would act on some other manager.
    void SetUp() override {
        tzkhost::testing::reset();
        tzk = DefaultTzk::create(nvutil::contextmgr::BlessedWylID, BvnID(1));
        ASSERT_EQ(getCurrentDefaultTzk(), tzk);
    }

    // Queues a packet with an identifier; it leaves the execution stack when its run ends.
    boost::shared_ptr<FakePacket> queueWithId(WhenToDequeue mode, std::string label, uint64_t id,
                                              std::function<void(FakePacket&)> run = {},
                                              bool autoCancel = false) {
        FakePacket::Options o;
        o.label = std::move(label);
        // The second half is 7 for every packet queued here, so a lookup with another second half
        // must find nothing.
        o.id = IDType(id, 7);
        // Weak, because the manager holds its queued packets: a strong pointer in the packet's
        // callback would close a cycle.
        std::weak_ptr<DefaultTzk> owner = tzk;
        o.onExecute = [owner, run](FakePacket& p, inWorkSpace_tag*, WhenToDequeue) {
            // The destructor takes the packet off the execution stack, so that also happens when
            // run throws, as an interrupt may make it do.
            struct Pop {
                std::weak_ptr<DefaultTzk> owner;
                ~Pop() {
                    if (auto t = owner.lock()) t->flushActive();
                }
            } const pop{owner};
            if (run) run(p);
        };
        // Only the chosen branch moves the options, and both results convert to the pointer type
        // of the base packet.
        auto p = autoCancel ? boost::make_shared<AutoCancelPacket>(std::move(o))
                            : boost::make_shared<FakePacket>(std::move(o));
        tzk->enqueueEntry(mode, boost::shared_ptr<IntermediatePacketInfo>(p), {}, {}, {}, {});
        return p;
    }

    Strings queued() { return DefaultTzkTestAccess::queueLabels(*tzk); }
};

}  // namespace

TEST_F(NamedDequeue, RunsOnlyNamedPacketsOfTheSetInQueueOrderWithTheLimit) {
    queue(M(1), "x1", PacketShape().named(u"x"));
    queue(M(1), "plain");
    queue(M(3), "y1", PacketShape().named(u"y"));
    queue(M(1), "z1", PacketShape().named(u"z"));
    queue(M(6), "x2", PacketShape().named(u"x"));

    // x2 has a wanted name as well but would be the third, so the limit leaves it queued. y1 was
    // queued with mode 3 and yet runs with mode 1: the journal shows the mode of the drain, not
    // that of the enqueue.
    EXPECT_EQ(tzk->dequeueWithName(Names{u"x", u"y"}, size_t{2}), 2u);
    EXPECT_EQ(runs(), (Strings{"x1 mode=1 previous=none", "y1 mode=1 previous=none"}));
    EXPECT_EQ(queued(), (Strings{"plain", "z1", "x2"})) << "no marker with a maximum";

    // Without a maximum the drain ends at its marker, which counts as taken.
    Journal::clear();
    // The 2 is x2 plus the marker, although only one test packet runs.
    EXPECT_EQ(tzk->dequeueWithName(u"x", boost::none), 2u);
    EXPECT_EQ(runs(), (Strings{"x2 mode=1 previous=none"}));
    EXPECT_EQ(queued(), (Strings{"plain", "z1"}));
    EXPECT_EQ(DefaultTzkTestAccess::namedCount(*tzk, u"x"), 0u);
    // plain and z1 are the two left with mode 1; a marker left behind would make it three.
    EXPECT_EQ(count(1), 2u);
    EXPECT_EQ(count(6), 0u);

    // Names without queued packets, an empty set and a maximum of 0 take and queue nothing.
    Journal::clear();
    // The result is 0, not 1: with no packet of these names queued, not even a marker is added.
    EXPECT_EQ(tzk->dequeueWithName(Names{u"x", u"y"}, boost::none), 0u);
    EXPECT_EQ(tzk->dequeueWithName(Names{}, boost::none), 0u);
    EXPECT_EQ(tzk->dequeueWithName(u"z", size_t{0}), 0u);
    EXPECT_EQ(runs(), Strings{});
    EXPECT_EQ(queued(), (Strings{"plain", "z1"}));
}

TEST_F(NamedDequeue, EmptyNameIsRejectedBeforeAnythingIsTaken) {
    queue(M(1), "x1", PacketShape().named(u"x"));
    // The second set also holds x, for which a packet is queued. That x1 stays queued shows that
    // the whole set is checked before anything is taken.
    for (Names const& names : {Names{u""}, Names{u"x", u""}}) {
        try {
            tzk->dequeueWithName(names, boost::none);
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), "empty string is not a valid name for a named packet");
        }
    }
    EXPECT_THROW(tzk->dequeueWithName(u"", size_t{1}), std::logic_error);
    EXPECT_EQ(runs(), Strings{});
    EXPECT_EQ(queued(), Strings{"x1"});
}

TEST_F(NamedDequeue, BootstrapOnlyTakesOnlyNamedBootstrapPackets) {
    queue(M(3), "prompt", PacketShape().named(u"x"));
    queue(M(7), "boot", PacketShape().named(u"x"));
    // From here only mode 7 is admitted, so the limit of 5 yields one packet, although the mode 3
    // packet has the same name and stands first.
    tzk->setPermissionLevel(BOOTSTRAP_ONLY);
    EXPECT_EQ(tzk->dequeueWithName(u"x", size_t{5}), 1u);
    EXPECT_EQ(runs(), (Strings{"boot mode=1 previous=none"}));
    EXPECT_EQ(queued(), Strings{"prompt"});
    EXPECT_TRUE(tzk->hasPacketsWithName(Names{u"x"})) << "still queued, only not admitted";
}

TEST_F(NamedDequeue, HasPacketsWithNameAnswersForAnyQueuedNameOfTheSet) {
    queue(M(1), "x1", PacketShape().named(u"x"));
    queue(M(1), "plain");
    struct Case {
        Names names;
        // An empty name simply has no packets here and gives false, whereas dequeueWithName throws
        // for it.
        bool expected;
    } const cases[] = {
        {{}, false}, {{u"x"}, true}, {{u"y"}, false}, {{u"y", u"x"}, true}, {{u""}, false}};
    for (auto const& c : cases) EXPECT_EQ(tzk->hasPacketsWithName(c.names), c.expected);
    tzk->dequeueWithName(u"x", boost::none);
    EXPECT_FALSE(tzk->hasPacketsWithName(Names{u"x"})) << "the count goes with the packet";
}

TEST_F(NamedDequeue, DequeueUntilTestsDoneAfterEveryPacket) {
    bool done = false;
    queue(M(1), "x1", PacketShape().named(u"x").onRun([&](FakePacket&) { done = true; }));
    queue(M(1), "x2", PacketShape().named(u"x"));
    // The condition is tested again after x1 has set done, before x2 could be taken.
    tzk->dequeueUntil(u"x", [&] { return done; });
    EXPECT_EQ(runs(), (Strings{"x1 mode=1 previous=none"}));
    EXPECT_EQ(queued(), Strings{"x2"});

    // Already done: nothing is taken and nothing waits.
    Journal::clear();
    tzk->dequeueUntil(Names{u"x"}, [] { return true; });
    EXPECT_EQ(runs(), Strings{});
    EXPECT_EQ(queued(), Strings{"x2"});

    // An empty function throws when it is called, which happens even though x2 is there to be
    // taken.
    EXPECT_THROW(tzk->dequeueUntil(u"x", std::function<bool()>()), std::bad_function_call);
}

// The latch opens at the first test of the condition, while this thread still holds the big lock.
// The deliverer then blocks on that lock until the wait lets it go, queues the packet and asks for
// a wake-up.
TEST_F(NamedDequeue, DequeueUntilWaitsWithTheBigLockGivenUpUntilAPacketArrives) {
    auto const bfl = nvutil::bvn::getBFL();
    bfl->lock();
    std::latch waiting(1);
    bool ran = false;
    int tests = 0;
    // The other thread needs the big lock to queue, so the packet can only arrive while the
    // wait has given the lock up.
    std::thread deliverer([&] {
        waiting.wait();
        std::lock_guard<foundation::msg_svc::threadutil::CountedMutex> hold(*bfl);
        queue(M(1), "x1", PacketShape().named(u"x").onRun([&](FakePacket&) { ran = true; }));
        tzk->requestWakeup();
    });
    tzk->dequeueUntil(u"x", [&] {
        // Counts down on the first test only, since taking a latch below zero is undefined.
        if (++tests == 1) waiting.count_down();
        return ran;
    });
    deliverer.join();
    EXPECT_TRUE(bfl->isOwnedByCurrentThread()) << "the big lock is taken back";
    EXPECT_EQ(bfl->getLockCount(), 1u);
    bfl->unlock();
    // At least one test before the packet arrived and one after it ran.
    EXPECT_GE(tests, 2);
    EXPECT_EQ(runs(), (Strings{"x1 mode=1 previous=none"}));
    EXPECT_EQ(queued(), Strings{});
}

// The wait of the manager's condition (under sleep and the host's timed wait) gives the big lock
// up: here the thread that wakes it has to take the lock first.
TEST_F(NamedDequeue, TheConditionWaitsWithTheBigLockGivenUp) {
    // Locked twice on purpose: a wait that released only one level would still keep the other
    // thread out.
    auto const bfl = nvutil::bvn::getBFL();
    bfl->lock();
    bfl->lock();
    std::thread waker([&] {
        std::lock_guard<foundation::msg_svc::threadutil::CountedMutex> hold(*bfl);
        tzk->requestWakeup();
    });
    // Bounded: a wait that kept the lock fails here once the time is up, rather than hanging.
    bool const woken = tzk->getPpeCondition()->timed_wait(std::chrono::seconds(60));
    size_t const levels = bfl->getLockCount();
    // Both levels are released before the join. After a wait that timed out, the waker may still
    // be blocked on the lock, and joining it while holding the lock would hang.
    bfl->unlock();
    bfl->unlock();
    waker.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(levels, 2u) << "every level is taken back";
}

TEST_F(NamedDequeue, ExecuteNowRunsAQueuedPacketNestedInTheActiveOne) {
    size_t depthInside = 0;
    size_t const depthBefore = DefaultTzkTestAccess::evalDepth(*tzk);
    queueWithId(M(1), "outer", 1, [&](FakePacket&) {
        EXPECT_FALSE(tzk->executeNow(IDType(99, 7))) << "never queued";
        EXPECT_FALSE(tzk->executeNow(IDType(3, 8))) << "both halves must match";
        // The packet has finished by the time this returns, which is why the same identifier is no
        // longer found on the next line.
        EXPECT_TRUE(tzk->executeNow(IDType(3, 7)));
        EXPECT_FALSE(tzk->executeNow(IDType(3, 7))) << "already run";
    });
    queueWithId(M(6), "a", 2);
    queueWithId(M(3), "b", 3, [&](FakePacket&) {
        depthInside = DefaultTzkTestAccess::evalDepth(*tzk);
        EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk), 2u);
    });
    queueWithId(M(3), "c", 4);

    // The limit counts what the drain itself takes from the queue, here outer; b runs inside it,
    // started by the identifier.
    tzk->dequeue(M(1), size_t{1});
    // Mode 0 marks a run started by executeNow; previous names the packet it is nested in.
    EXPECT_EQ(runs(), (Strings{"outer mode=1 previous=none", "b mode=0 previous=outer"}));
    EXPECT_EQ(queued(), (Strings{"a", "c"})) << "the others keep their order";
    EXPECT_EQ(count(3), 1u);
    EXPECT_EQ(depthInside, depthBefore + 1) << "the nested run has the default function";
    EXPECT_EQ(DefaultTzkTestAccess::evalDepth(*tzk), depthBefore);
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*tzk), 0u);

    Strings links;
    for (auto const& e : Journal::entries()) {
        // Keeps only the entries for runs and nesting, so the list shows that outer is linked to
        // its nested packet before b begins and unlinked after b ends.
        if (e.find("NestedPacket") != std::string::npos || e.find(" execute ") != std::string::npos)
            links.push_back(e);
    }
    EXPECT_EQ(
        links,
        (Strings{"packet outer execute mode=1 previous=none", "packet outer setNestedPacket",
                 "packet b execute mode=0 previous=outer", "packet outer unsetNestedPacket"}));
}

TEST_F(NamedDequeue, ExecuteNowInsideAnInterruptedPacketDropsAnAutoCancelPacket) {
    // Three outcomes inside an interrupted packet: quiet is dropped and the call returns false,
    // loud is dropped and the pending interrupt is thrown, and kept runs although outer is
    // interrupted.
    queueWithId(M(1), "outer", 1, [&](FakePacket& outer) {
        outer.interrupt();
        EXPECT_FALSE(tzk->executeNow(IDType(2, 7)));
        utGetInterruptStateData()->pending = true;
        EXPECT_THROW(tzk->executeNow(IDType(3, 7)), Tolvarind::System::InterruptException);
        // Cleared so that the last call meets an interrupted packet but no pending interrupt.
        utGetInterruptStateData()->pending = false;
        // A packet that does not allow auto-cancel still runs.
        EXPECT_TRUE(tzk->executeNow(IDType(4, 7)));
    });
    queueWithId(M(3), "quiet", 2, {}, true);
    queueWithId(M(3), "loud", 3, {}, true);
    queueWithId(M(3), "kept", 4);
    tzk->dequeue(M(1), size_t{1});

    EXPECT_EQ(runs(), (Strings{"outer mode=1 previous=none", "kept mode=0 previous=outer"}));
    EXPECT_EQ(Journal::count("packet quiet sendDiscarded"), 1u);
    // The packet is told of its discard even though the call ends in an exception.
    EXPECT_EQ(Journal::count("packet loud sendDiscarded"), 1u);
    EXPECT_EQ(queued(), Strings{});
    EXPECT_EQ(count(3), 0u);
}

TEST_F(NamedDequeue, PendingEventsHookRunsOnePacketPerDispatchOne) {
    queue(M(1), "e1");
    queue(M(1), "e2");
    queue(M(2), "pause");
    // Made without a manager: it acts on the current one, which is why the fixture uses the
    // default context.
    detail::PPEDequeue hook;
    // True means that more such work is queued. After e1 there is still e2; after e2 only the mode
    // 2 packet is left, which does not count, so the next call gives false.
    EXPECT_TRUE(hook.dispatchOne());
    EXPECT_EQ(runs(), (Strings{"e1 mode=1 previous=none"}));
    EXPECT_FALSE(hook.dispatchOne());
    EXPECT_EQ(runs(), (Strings{"e1 mode=1 previous=none", "e2 mode=1 previous=none"}));
    EXPECT_TRUE(hook.dispatchAll()) << "nothing left, still true";
    EXPECT_EQ(queued(), Strings{"pause"});
}

TEST_F(NamedDequeue, PauseDequeueRunsThePauseWorkOfTheCurrentManager) {
    queue(M(2), "p1");
    queue(M(1), "e1");
    queue(M(2), "p2");
    // Work of mode 1 is admitted during a pause too, so the limit of 2 takes p1 and e1 in queue
    // order. The result is true because p2 is still queued; the next call empties the queue and
    // returns false.
    EXPECT_TRUE(PauseDequeue::dequeue(uint64_t{2}));
    EXPECT_EQ(runs(), (Strings{"p1 mode=2 previous=none", "e1 mode=2 previous=none"}));
    EXPECT_FALSE(PauseDequeue::dequeue(boost::none));
    EXPECT_EQ(queued(), Strings{});

    // In standalone mode there is no current manager, although the fixture still holds its own.
    tzkhost::testing::setStandaloneMode(true);
    ASSERT_FALSE(getCurrentDefaultTzk());
    try {
        PauseDequeue::dequeue(boost::none);
        ADD_FAILURE() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "PauseDequeue::dequeue requires an tzk to be active");
    }
}

namespace {
// Built on the fixture of the enqueue tests, qualified because the one from the dequeue tests has
// the same name. It supplies tzk_ and deliverPacket.
class PauseInstall : public enqtest::QueueFixture {};
}  // namespace

TEST_F(PauseInstall, EnqueueGivesThePauseDequeueToTheConditionForPauseWork) {
    using services::system_events::PpeCondition;
    // The case that installs has to stand last: all cases share one condition and nothing here
    // takes the function out again, so a later case expecting none would fail.
    struct Case {
        uint32_t mode;
        bool installs;
    } const cases[] = {{3, false}, {7, false}, {4, false}, {1, true}};
    auto condition = tzk_->getPpeCondition();
    uint64_t id = 1;
    for (auto const& c : cases) {
        deliverPacket(id++, WhenToDequeue(c.mode));
        EXPECT_EQ(condition->getRunDuringPauseFunc() != nullptr, c.installs) << c.mode;
    }
    EXPECT_EQ(condition->getRunDuringPauseFunc(), &PauseDequeue::dequeue);
}

TEST_F(NamedDequeue, SleepRunsThePauseWorkItIsWokenFor) {
    queue(M(2), "p1");
    queue(M(3), "prompt");
    // As enqueue does for pause work.
    tzk->getPpeCondition()->setRunDuringPauseFunc(&PauseDequeue::dequeue);
    // Asked for in advance, so that the sleep finds work at its start instead of waiting out its
    // time. The mode 3 packet is not pause work and stays queued.
    tzk->requestWakeup();
    tzk->sleep(std::chrono::duration<double>(0.02));
    EXPECT_EQ(runs(), (Strings{"p1 mode=2 previous=none"}));
    EXPECT_EQ(queued(), Strings{"prompt"});
    tzk->sleep(std::chrono::duration<double>(-1.0));
    EXPECT_EQ(queued(), Strings{"prompt"}) << "a negative sleep returns at once";

    // Another wait took the wake-up of the pause packet: the sleep still finds it.
    queue(M(2), "p2");
    tzk->requestWakeup();
    // A wait of zero length takes the wake-up and returns true. The sleep below therefore gets no
    // signal for p2 and has to look at the queue itself.
    EXPECT_TRUE(tzk->getPpeCondition()->timed_wait(std::chrono::milliseconds(0)));
    tzk->sleep(std::chrono::duration<double>(0.02));
    EXPECT_EQ(queued(), Strings{"prompt"});
    EXPECT_EQ(runs().back(), "p2 mode=2 previous=none");
}

// A pause packet's own wait takes the wake-up of a pause packet delivered during its run: the
// sleep still runs the second one, before it waits again.
TEST_F(NamedDequeue, ASleepRunsPauseWorkWhoseWakeUpANestedWaitTook) {
    auto const condition = tzk->getPpeCondition();
    condition->setRunDuringPauseFunc(&PauseDequeue::dequeue);
    bool secondRan = false;
    bool secondRanWithinTheSleep = false;
    queue(M(2), "first", PacketShape().onRun([&](FakePacket&) {
        queue(M(2), "second", PacketShape().onRun([&](FakePacket&) {
            secondRan = true;
            // The remaining duration has a value only while a sleep is under way, so this tells a
            // run within the sleep from one after it.
            secondRanWithinTheSleep = condition->getRemainingSleepDuration().has_value();
        }));
        tzk->requestWakeup();
        // Takes the wake-up just requested for the second packet, so nothing is left to signal the
        // outer sleep.
        EXPECT_TRUE(condition->timed_wait(std::chrono::milliseconds(5)));
    }));
    // Ends as soon as the second packet has run; a sleep that lost its work waits a minute.
    condition->sleep(std::chrono::seconds(60), boost::none, [&] { return secondRan; });
    EXPECT_TRUE(secondRanWithinTheSleep);
    EXPECT_EQ(runs(), (Strings{"first mode=2 previous=none", "second mode=2 previous=none"}));
    EXPECT_EQ(queued(), Strings{});
}

TEST_F(NamedDequeue, APendingInterruptEndsEveryWait) {
    // Each would otherwise wait about ten seconds, so a missed interrupt fails slow.
    int tests = 0;
    // Bounds dequeueUntil, which has no time limit of its own: should the interrupt be missed, the
    // condition turns true at test 1001 and the loop ends.
    auto const tenSeconds = [&] { return ++tests > 1000; };
    auto const timedWait = sysq::detail::getTimedWaitFunction();
    ASSERT_TRUE(timedWait);
    std::vector<std::function<void()>> const waits = {
        [&] { tzk->dequeueUntil(u"none queued", tenSeconds); },
        [&] { tzk->sleep(std::chrono::duration<double>(10.0)); },
        [&] { timedWait(std::chrono::milliseconds(10000)); },
    };
    for (auto const& wait : waits) {
        // Set afresh for each wait, so that no case depends on what the one before did with the
        // flag.
        utInterruptState::SetTzkInterruptPending(tzk->getInterruptStateData(), true);
        EXPECT_THROW(wait(), Tolvarind::System::InterruptException);
    }
    // Confirms that dequeueUntil was ended by the interrupt and not by its condition, which would
    // have taken more than 1000 tests.
    EXPECT_LT(tests, 1000);
}
