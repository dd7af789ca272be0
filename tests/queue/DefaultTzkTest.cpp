#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/sysq/Sysq.hpp"
#include "tzkhost/testing/HostKnobs.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"

using namespace tzk;
using nvutil::vm::VirtualMachineScope;
using tzkhost::testing::Journal;

namespace {

class Registry : public ::testing::Test {
  protected:
    // Several tests compare exact journal counts, so host state from an earlier test must be gone
    // before each one starts.
    void SetUp() override { tzkhost::testing::reset(); }
};

}  // namespace

TEST_F(Registry, ConcurrentFirstCreatesMakeOneManagerPerContext) {
    constexpr int threads = 8;
    std::latch start(threads);
    // Sized before any thread starts, so each thread writes two slots of its own and needs no
    // lock. Slots 0 to 7 hold context 11's manager, slots 8 to 15 context 12's.
    std::vector<std::shared_ptr<Tzk>> made(threads * 2);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            made[t] = Tzk::create(WylID(11));
            made[threads + t] = Tzk::create(WylID(12));
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(made[t], made[0]);
        EXPECT_EQ(made[threads + t], made[threads]);
    }
    EXPECT_NE(made[0], made[threads]);
    EXPECT_EQ(Tzk::getInstance(WylID(11)), made[0]);
    EXPECT_EQ(getAllDefaultTzks().size(), 2u);
    // Every create registers the timed wait; each new manager installs two hooks.
    EXPECT_EQ(Journal::count("sysq registerTimedWaitFunction"), size_t{threads * 2});
    // Two managers with two hooks each give 4, although create ran sixteen times; a manager built
    // twice in the race would raise this number.
    EXPECT_EQ(Journal::count("sysq addProcessPendingEventsHook"), 4u);
}

// The pending-events hooks act on whatever manager is current; each manager installs two, and
// its end takes them off again, so that a process that makes many leaves the host none.
TEST_F(Registry, ManagersThatEndLeaveNoPendingEventsHooksBehind) {
    size_t const before = sysq::detail::processPendingEventsHookCount();
    for (uint32_t i = 0; i < 1000; ++i) {
        VirtualMachineScope scope(WylID(20000 + i), BvnID(1));
        Tzk::create(WylID(20000 + i));
        ASSERT_EQ(sysq::detail::processPendingEventsHookCount(), before + 2) << "manager " << i;
    }
    EXPECT_EQ(sysq::detail::processPendingEventsHookCount(), before);
    // A manager shut down without its context ending takes its own off at once.
    auto const kept = DefaultTzk::create(WylID(19999), BvnID(1));
    kept->shutdown();
    EXPECT_EQ(sysq::detail::processPendingEventsHookCount(), before);
}

TEST_F(Registry, FreshManagerState) {
    auto tzk = DefaultTzk::create(WylID(3), BvnID(1));
    EXPECT_FALSE(tzk->hasShutdown());
    EXPECT_FALSE(tzk->isBootstrapOnly());
    EXPECT_FALSE(tzk->isPrewarmAndBootstrapOnly());
    for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(tzk->getPacketTypeCount(WhenToDequeue(m)), 0u);
    // Modes 0 to 7 have a counter; 8 is the first one past the end and must read as 0.
    EXPECT_EQ(tzk->getPacketTypeCount(WhenToDequeue(8)), 0u);
    EXPECT_TRUE(tzk->getIncompleteCommand().empty());
    EXPECT_EQ(tzk->getInterpreterContext(), 0u);
    EXPECT_EQ(tzk->getWylID(), WylID(3));
    EXPECT_EQ(tzk->getActiveStreamID(), cmddistributor::TZK_STREAM_ANY);
    EXPECT_FALSE(tzk->isRunning(IDType(0, 0)));
    EXPECT_FALSE(tzk->isCurrentPacketInterrupted());
}

TEST_F(Registry, CountOperationsIgnoreModesOutsideTheArray) {
    auto tzk = DefaultTzk::create(WylID(3), BvnID(1));
    EXPECT_EQ(tzk->incrementPacketTypeCount(WhenToDequeue(9)), 0u);
    EXPECT_EQ(tzk->decrementPacketTypeCount(WhenToDequeue(0xFFFFFFFF)), 0u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
    // The result is the count before the change: 0, then 1, with a total of 2 afterwards. The
    // out-of-range calls above return 0 too, so the total is what shows that they changed nothing.
    EXPECT_EQ(tzk->incrementPacketTypeCount(WhenToDequeue(7)), 0u);
    EXPECT_EQ(tzk->incrementPacketTypeCount(WhenToDequeue(7)), 1u);
    EXPECT_EQ(tzk->getTotalPacketCount(), 2u);
}

TEST_F(Registry, GetInstanceOfAContextWithoutManagerThrows) {
    // The second identifier is printed as 2^64 - 1 and not as 4294967295: the 32-bit value with
    // all bits set is widened with its sign.
    for (auto [id, text] :
         {std::pair{WylID(42), "42"}, std::pair{WylID(0xFFFFFFFFu), "18446744073709551615"}}) {
        try {
            Tzk::getInstance(id);
            FAIL() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("cannot find TZK for WylID: ") + text);
        }
    }
}

TEST_F(Registry, GetCurrentOutsideAVirtualMachine) {
    EXPECT_EQ(Tzk::getCurrent(), nullptr);
    EXPECT_THROW(Tzk::instance(), std::logic_error);
    auto blessed = Tzk::create(nvutil::contextmgr::BlessedWylID);
    EXPECT_EQ(Tzk::getCurrent(), blessed);
    EXPECT_EQ(&Tzk::instance(), blessed.get());
    tzkhost::testing::setStandaloneMode(true);
    // Standalone mode switches off the fallback to the blessed manager, even though that manager
    // still exists.
    EXPECT_EQ(Tzk::getCurrent(), nullptr);
}

TEST_F(Registry, GetCurrentInsideAVirtualMachineIsItsOwnManager) {
    auto blessed = Tzk::create(nvutil::contextmgr::BlessedWylID);
    VirtualMachineScope scope(WylID(5), BvnID(50));
    // Before its manager exists the context falls back as outside a machine.
    EXPECT_EQ(Tzk::getCurrent(), blessed);
    auto own = Tzk::create(WylID(5));
    EXPECT_EQ(Tzk::getCurrent(), own);
    tzkhost::testing::setStandaloneMode(true);
    // Only the fallback depends on standalone mode; a context with its own manager still gets it.
    EXPECT_EQ(Tzk::getCurrent(), own);
}

TEST_F(Registry, EndOfTheVirtualMachineShutsTheManagerDownAndForgetsIt) {
    // Declared outside the scope so that the manager object outlives its machine and can still be
    // asked whether it was shut down.
    std::shared_ptr<Tzk> kept;
    {
        VirtualMachineScope scope(WylID(6), BvnID(60));
        kept = Tzk::create(WylID(6));
        EXPECT_FALSE(kept->hasShutdown());
    }
    EXPECT_TRUE(kept->hasShutdown());
    EXPECT_THROW(Tzk::getInstance(WylID(6)), std::invalid_argument);
    EXPECT_TRUE(getAllDefaultTzks().empty());
}

// Lookups may be remembered; a manager that its context's end forgot is not found again, even
// while someone still holds it, and the context's next manager is.
TEST_F(Registry, AManagerForgottenAtItsContextsEndIsNotFoundAgain) {
    std::shared_ptr<Tzk> first;
    {
        VirtualMachineScope scope(WylID(7), BvnID(70));
        first = Tzk::create(WylID(7));
        EXPECT_EQ(Tzk::getInstance(WylID(7)), first);
    }
    EXPECT_THROW(Tzk::getInstance(WylID(7)), std::invalid_argument);
    VirtualMachineScope scope(WylID(7), BvnID(71));
    auto const second = Tzk::create(WylID(7));
    EXPECT_EQ(Tzk::getInstance(WylID(7)), second);
    EXPECT_EQ(Tzk::getInstance(WylID(7)), second);
}

TEST_F(Registry, StorageThatRefusesTheHolderLeavesTheManagerInTheRegistry) {
    // Outside any machine the storage refuses; the holder's deleter must not run (it would
    // erase the element that is being made).
    auto outside = Tzk::create(WylID(8));
    EXPECT_EQ(Journal::count("usm insert refused: no scope"), 1u);
    EXPECT_FALSE(outside->hasShutdown());
    EXPECT_EQ(Tzk::getInstance(WylID(8)), outside);

    // A machine that already holds a manager refuses a second one.
    VirtualMachineScope scope(WylID(9), BvnID(90));
    auto first = Tzk::create(WylID(9));
    // Made for context 10 while machine 9 is active, and that machine's storage already holds the
    // first manager. The second is therefore reachable only through the registry, and the current
    // manager stays the first.
    auto second = Tzk::create(WylID(10));
    EXPECT_EQ(Journal::count("usm insert refused: present"), 1u);
    EXPECT_EQ(Tzk::getCurrent(), first);
    EXPECT_FALSE(second->hasShutdown());
    EXPECT_EQ(Tzk::getInstance(WylID(10)), second);
}

TEST_F(Registry, ShutdownOfAnEmptyManagerOnlySetsTheFlagOnce) {
    auto tzk = DefaultTzk::create(WylID(4), BvnID(1));
    tzk->shutdown();
    // A repeated shutdown must be harmless: the flag stays set and the count stays 0.
    tzk->shutdown();
    EXPECT_TRUE(tzk->hasShutdown());
    EXPECT_EQ(tzk->getTotalPacketCount(), 0u);
}

TEST_F(Registry, CreateLogsItsScopeArgumentsAndMachine) {
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", 2 | 4 | 32 | 64);
    VirtualMachineScope scope(WylID(7), BvnID(70));
    Tzk::create(WylID(7));
    std::vector<std::pair<unsigned, std::string>> records;
    for (auto const& r : tzkhost::testing::capturedLogs("tzk::DefaultTzk")) {
        // Scope records carry the signature; only whose scope they are matters here.
        std::string text = r.text;
        if (r.level == 32 || r.level == 64) {
            // The inner signature contains "DefaultTzk::create", in which "tzk::Tzk::create" does
            // not occur, so this search picks out the outer scope alone.
            bool const outer = text.find("tzk::Tzk::create") != std::string::npos;
            text = outer ? "Tzk::create" : "DefaultTzk::create";
        }
        records.emplace_back(r.level, text);
    }
    // Levels 32 and 64 open and close a scope, so the inner pair must lie within the outer one.
    // The 70 in the inner arguments comes from the active machine, as the caller passed only the
    // context.
    std::vector<std::pair<unsigned, std::string>> const expected{
        {32, "Tzk::create"},        {2, " id=7"},          {4, "getActiveBvnID() == 70"},
        {32, "DefaultTzk::create"}, {2, " id=7 bvnid=70"}, {64, "DefaultTzk::create"},
        {64, "Tzk::create"},
    };
    EXPECT_EQ(records, expected);
}

TEST_F(Registry, RunNowWiringServesTheCallingContextOnly) {
    auto tzk = Tzk::create(WylID(13));
    auto const isRunNowThread = nvutil::cmddistributor::detail::getIsRunNowThreadFuncPtr();
    ASSERT_NE(isRunNowThread, nullptr);
    // Having a manager is not enough: context 13 has one, but the answer is true only while its
    // machine is the current one.
    EXPECT_FALSE(isRunNowThread(WylID(13)));  // outside any machine
    {
        VirtualMachineScope scope(WylID(13), BvnID(130));
        EXPECT_TRUE(isRunNowThread(WylID(13)));
        EXPECT_FALSE(isRunNowThread(WylID(14)));
    }
    // Without a current manager a run-now request does nothing.
    Tzk::setupTzkFcnPtrs();
    tzkhost::testing::setStandaloneMode(true);
    ASSERT_EQ(Tzk::getCurrent(), nullptr);
    // Passes by returning normally, as there is no manager that could run the packet.
    nvutil::cmddistributor::detail::getRunNowFuncPtr()(IDType(1, 1));
}
