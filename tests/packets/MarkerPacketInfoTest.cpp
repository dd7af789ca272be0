/*
 * Checks how marker packets answer and what running one does, using a DefaultTzk made anew for
 * each test. Markers are built directly, queued through enqueueMarker and run by dequeue, or put
 * on the execution stack through DefaultTzkTestAccess and executed by hand. The markers share a
 * single IIP, even when several threads ask for it at once. A run sets the executed state and
 * takes the marker's own entry off the execution stack if it is still there. The host's journal
 * serves as evidence that nothing was reported.
 */
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "DefaultTzkTestAccess.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "packets/MarkerPacketInfo.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostState.hpp"

using namespace tzk;
using nvutil::cmddistributor::IIP;
using tzkhost::testing::Journal;

namespace {

class MarkerPacket : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        manager = DefaultTzk::create(WylID(4), BvnID(1));
    }
    // A manager that is never shut down leaves its packets alive on purpose.
    void TearDown() override { manager->shutdown(); }

    std::shared_ptr<DefaultTzk> manager;
};

}  // namespace

TEST_F(MarkerPacket, AllMarkersShareOneRequestlessPacket) {
    auto const a = boost::make_shared<MarkerPacketInfo>(manager);
    auto const b = boost::make_shared<MarkerPacketInfo>(manager);
    ASSERT_TRUE(a->getIIP());
    // Compares addresses, not contents: both markers must hand out the very same object.
    EXPECT_EQ(a->getIIP().get(), b->getIIP().get());
    EXPECT_EQ(a->getIIP()->getPluginType(), "");
    EXPECT_EQ(a->getIIP()->getStreamID(), TzkStreamID{0xFFFFFFFFu});
    EXPECT_EQ(a->getIIP()->getIIPSource(), u"MarkerPacketInfo");
}

TEST_F(MarkerPacket, AnswersAsAMarkerWithoutRequest) {
    MarkerPacketInfo marker(manager);
    EXPECT_TRUE(marker.isMarker());
    EXPECT_EQ(marker.getID(), IDType(0, 0));
    EXPECT_EQ(marker.getWylID(), WylID(0xFFFFFFFFu));
    EXPECT_FALSE(marker.hasNextPacket());
    EXPECT_FALSE(marker.isUserEval());
    EXPECT_FALSE(marker.isFollowUp());
    EXPECT_FALSE(marker.isInterrupted());
    EXPECT_FALSE(marker.allowAutoCancel());
    // Not even the marker packet's own (empty) type: cancelling a withdrawn type never takes it.
    EXPECT_FALSE(marker.isPluginInstanceOf(""));
    // Caught by hand instead of with EXPECT_THROW because the message is checked too.
    try {
        marker.getEventMgr();
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Method not implemented.");
    }
}

TEST_F(MarkerPacket, ReportsNothingAndStaysUnexecutedUntilRun) {
    MarkerPacketInfo marker(manager);
    // Cleared after the manager and the marker exist, so that an entry found at the end can only
    // come from the calls below.
    Journal::clear();
    marker.sendStarted();
    marker.sendSuspended();
    marker.sendResumed();
    marker.sendRequeued();
    marker.sendReactivated();
    marker.sendDiscarded();
    marker.discard();
    marker.interrupt();
    marker.reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    marker.enterNestedEvaluation();
    marker.exitNestedEvaluation();
    EXPECT_FALSE(marker.isInterrupted());
    EXPECT_FALSE(marker.hasExecuted());
    EXPECT_TRUE(Journal::entries().empty());
}

TEST_F(MarkerPacket, FirstUseFromManyThreadsMakesOnePacket) {
    constexpr int threads = 8;
    std::latch start(threads);
    std::vector<IIP const*> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            MarkerPacketInfo marker(manager);
            // No thread goes on before all eight have built their marker, which makes the getIIP
            // calls overlap as far as possible.
            start.arrive_and_wait();
            // Each thread writes just its own element, so no lock is needed, and the joins make
            // the writes visible to the checks.
            seen[t] = marker.getIIP().get();
        });
    }
    for (auto& th : pool) th.join();
    // Checked first because eight null pointers would also be equal to one another.
    ASSERT_NE(seen[0], nullptr);
    for (IIP const* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST_F(MarkerPacket, RunningAMarkerOnlyPopsItselfOffTheExecutionStack) {
    auto const marker = manager->enqueueMarker(WhenToDequeue::DEQUEUE_AT_PAUSE, u"");
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->hasExecuted());
    EXPECT_EQ(manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PAUSE), 1u);

    Journal::clear();
    manager->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, size_t{1});

    // The shared pointer from enqueueMarker keeps the marker readable after the queue has let go
    // of it.
    EXPECT_TRUE(marker->hasExecuted());
    EXPECT_FALSE(manager->getActivePacket());
    EXPECT_EQ(manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PAUSE), 0u);
    // No event, no reply: nothing reached the host.
    for (auto const& entry : Journal::entries()) {
        // With position 0, rfind can match only at the start of the entry, so this tests for a
        // prefix.
        EXPECT_EQ(entry.rfind("reply", 0), std::string::npos) << entry;
        EXPECT_EQ(entry.rfind("publish", 0), std::string::npos) << entry;
    }
}

// A shutdown on another thread may empty the execution stack while a marker runs: the marker
// then has nothing of its own to pop, which is no broken invariant, and it pops no other entry.
TEST_F(MarkerPacket, AMarkerWhoseStackAnotherThreadEmptiedPopsNothing) {
    tzkhost::testing::setDiagTerminate(true);
    auto const marker = boost::make_shared<MarkerPacketInfo>(manager);
    DefaultTzkTestAccess::pushExecuting(
        *manager, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, marker, u"", u"", nullptr));
    // Stands in for the other thread by emptying the stack between the push and the run, so
    // execute finds no entry of its own.
    manager->flushQueued(inExecutionStatus(4));
    marker->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_TRUE(marker->hasExecuted());

    auto const other = boost::make_shared<MarkerPacketInfo>(manager);
    DefaultTzkTestAccess::pushExecuting(
        *manager, TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, other, u"", u"", nullptr));
    // The stack now holds only the entry of other. Popping the top without comparing would bring
    // the count from 1 to 0.
    marker->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(DefaultTzkTestAccess::executingCount(*manager), 1u);
}
