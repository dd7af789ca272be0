// The packet object: how it is made, its small state operations and its destruction.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "CountingAllocator.hpp"
#include "PacketTestSupport.hpp"
#include "common/Log.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/PacketQueue.hpp"
#include "queue/QueueEntry.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "ut/InterruptState.hpp"

using namespace tzk;
using tzkhost::testing::Journal;

namespace {

class PacketObject : public tzktest::PacketTest {
  protected:
    // Packet 3, to run inside another one; allow: an interrupt of the outer packet reaches it.
    boost::shared_ptr<DefaultPacketInfo> nestedPacket(bool allow) {
        Request r;
        r.number = 3;
        r.id = IDType(3, 3);
        r.allowAutoCancel = allow;
        return make(r);
    }
};

BaseTzkPlugin* throwingCreator(PluginOptions, WylID const&) {
    throw std::runtime_error("no plugin today");
}

// Kept for the whole test process: giving it up would withdraw the type.
void registerThrowingType() {
    static auto* const registration = new nvutil::ScopedFactoryRegistration(
        PacketInfo::registerPlugin2("throwing creator", &throwingCreator, false));
    (void)registration;
}

// The built-in packaged-task creator under a name short enough that reading the plugin type
// allocates nothing (as the host registers it).
void registerShortTaskType() {
    static auto* const registration = new nvutil::ScopedFactoryRegistration(
        PacketInfo::registerPlugin2("task", &createPackagedTaskPlugin, false));
    (void)registration;
}

}  // namespace

TEST(PacketFeature, TheErrorPrintingFlagIsRegisteredAtLoad) {
    EXPECT_TRUE(tzkhost::testing::isFeatureRegistered("tzk_do_not_print_errors"));
}

TEST_F(PacketObject, CreateMakesNothingForWhatNoFactoryCanMake) {
    tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", logLevel::rejected);
    tzkhost::testing::captureLogs();
    registerThrowingType();
    Request r;
    r.pluginType = "no such plugin";
    EXPECT_FALSE(make(r));
    r.pluginType = "throwing creator";
    boost::shared_ptr<IntermediatePacketInfo> made;
    EXPECT_NO_THROW(made = make(r));
    EXPECT_FALSE(made);
    auto const logs = tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo");
    ASSERT_EQ(logs.size(), 1u);  // the failing creator is logged, the unknown type is not
    EXPECT_NE(logs[0].text.find("no plugin today"), std::string::npos) << logs[0].text;

    PluginOptions none(nullptr, IDType(1, 1), WylID(5), WhenToDequeue::DEQUEUE_AT_PROMPT, u"");
    EXPECT_FALSE(DefaultPacketInfo::create(none, WylID(5), tzk_, tzk_->getLocalEventMgr(), {}, {},
                                           nullptr, false, false, boost::none, boost::none, false,
                                           std::chrono::milliseconds(-1), {}, {}));
}

TEST_F(PacketObject, HoldsWhatTheRequesterAskedFor) {
    Request r;
    r.id = IDType(7, 9);
    r.capabilities = capabilities::CapabilityList{1, 6};
    auto p = make(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getID(), IDType(7, 9));
    EXPECT_EQ(p->getWylID(), WylID(5));
    EXPECT_EQ(p->getEventMgr(), tzk_->getLocalEventMgr());
    EXPECT_EQ(p->getTzk(), tzk_);
    EXPECT_TRUE(p->isPluginInstanceOf("packaged_task, no wyl"));
    EXPECT_FALSE(p->isUserEval() || p->hasNextPacket() || p->isFollowUp() || p->isMarker());
    // Capability 6 sets the flag, which can only be turned off.
    EXPECT_TRUE(p->getCapabilityFlag());
    p->setCapabilityFlag(false);
    p->setCapabilityFlag(true);
    EXPECT_FALSE(p->getCapabilityFlag());
    r.capabilities = capabilities::CapabilityList{1};
    EXPECT_FALSE(make(r)->getCapabilityFlag());
    // The maximum run time as it was asked for, whether it limits the run or not.
    for (auto const ms : {-1, -5, 0, 250}) {
        r.maxRunTime = std::chrono::milliseconds(ms);
        EXPECT_EQ(make(r)->getMaxRunTime(), std::chrono::milliseconds(ms));
    }
}

// A trace record written on another thread than the one that lets the manager go: the logger it
// writes to keeps its manager alive until the record is done.
TEST_F(PacketObject, TheTraceLoggerKeepsItsManagerAlive) {
    // A manager of a context of its own, which the end of that context lets go.
    auto vm = std::make_unique<nvutil::vm::VirtualMachineScope>(WylID(78), BvnID(78));
    tzk_ = DefaultTzk::create(WylID(78), BvnID(78));
    auto const p = task(1);
    auto trace = p->getTraceLogger();
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace.get(), &tzk_->getIIPTraceLogger());
    std::weak_ptr<DefaultTzk> const manager = tzk_;
    tzk_.reset();
    vm.reset();
    EXPECT_FALSE(manager.expired());
    trace.reset();
    EXPECT_TRUE(manager.expired());
    EXPECT_FALSE(p->getTraceLogger());
}

TEST_F(PacketObject, CrashKeyAndValueNameTheContextAndTheSourceBytes) {
    struct Case {
        std::u16string source;
        std::string value;
    };
    // The source's bytes in memory order: the character U+F30A is the bytes 0A and F3.
    for (Case const& c : {Case{u"\xF30A", "Executing request: 0AF3"},
                          Case{u"", "Executing request: "}, Case{u"A", "Executing request: 4100"},
                          // A long source shows all of it.
                          Case{std::u16string(300, u'A'), [] {
                                   std::string value = "Executing request: ";
                                   for (int i = 0; i < 300; ++i) value += "4100";
                                   return value;
                               }()}}) {
        Request r;
        r.source = c.source;
        auto p = make(r);
        EXPECT_EQ(p->getCrashValue(), c.value);
    }
    // Every byte value, the source's bytes counting up from 0, at each length from one character
    // to 128 (every byte once): blocks of bytes and the characters left after them all show.
    std::u16string everyByte;
    std::string everyDigit;
    for (int b = 0; b < 256; b += 2) {
        everyByte += static_cast<char16_t>(b | (b + 1) << 8);
        for (int d : {b, b + 1})
            everyDigit += {"0123456789ABCDEF"[d >> 4], "0123456789ABCDEF"[d & 15]};
    }
    for (size_t length = 1; length <= everyByte.size(); ++length) {
        Request r;
        r.source = everyByte.substr(0, length);
        EXPECT_EQ(make(r)->getCrashValue(),
                  "Executing request: " + everyDigit.substr(0, 4 * length))
            << length;
    }
    for (auto const& [context, key] :
         {std::pair{7u, "Interpreter 7"}, std::pair{0u, "Interpreter 0"},
          std::pair{4294967295u, "Interpreter 4294967295"}}) {
        tzk_ = DefaultTzk::create(WylID(context), BvnID(1));
        EXPECT_EQ(task(1)->getCrashKey(), key);
    }
}

TEST_F(PacketObject, InterruptingASuspendedPacketReachesANestedPacketThatAllowsIt) {
    for (bool allow : {true, false}) {
        Journal::clear();
        auto outer = task(1);
        auto autoCancel = nestedPacket(allow);
        outer->setNestedPacket(autoCancel);
        outer->interrupt();  // not running: it is suspended
        EXPECT_TRUE(outer->isInterrupted());
        EXPECT_EQ(autoCancel->isInterrupted(), allow);
        // A suspended packet does not raise the context's interrupt request.
        EXPECT_FALSE(tzk_->getInterruptStateData()->pending.load());
        outer->unsetNestedPacket();
    }
}

// The queue lock comes before a packet's mutex: interrupting a suspended packet reaches its
// nested packet (which asks the queue manager whether it runs) only after the outer packet's
// mutex is released. Both orders run here on the same locks, which the thread checker's
// lock-order graph sees.
TEST_F(PacketObject, InterruptingASuspendedPacketKeepsTheLockOrder) {
    auto const accept = [](TzkQueueEntry const&) { return true; };
    auto outer = task(1);
    auto top = task(2);
    auto nested = nestedPacket(true);
    for (auto const& p : {outer, top}) {
        tzk_->enqueueEntry(WhenToDequeue::DEQUEUE_AT_PPE,
                           boost::shared_ptr<IntermediatePacketInfo>(p), u"", u"", nullptr, {});
        ASSERT_TRUE(packetOf(tzk_->activateNextEntry(accept)));
    }
    outer->setNestedPacket(nested);
    outer->interrupt();  // suspended under 'top'
    EXPECT_TRUE(nested->isInterrupted());
    EXPECT_EQ(tzk_->cancel(outer->getID(), true),
              cmddistributor::IIPCancelReply::CancelStatus::INTERRUPTED);
    outer->unsetNestedPacket();
    tzk_->flushActive();
    tzk_->flushActive();
}

TEST_F(PacketObject, TheInterruptRequestFollowsThePacket) {
    auto p = task(1);
    p->setInterruptPending();
    EXPECT_FALSE(tzk_->getInterruptStateData()->pending.load());
    p->interrupt();
    p->setInterruptPending();
    EXPECT_TRUE(tzk_->getInterruptStateData()->pending.load());
    p->clearInterruptPending();
    EXPECT_FALSE(tzk_->getInterruptStateData()->pending.load());
}

TEST_F(PacketObject, AnUnfinishedPacketIsDiscardedAndAnsweredWhenDestroyed) {
    subscribeAll();
    task(1).reset();
    auto const got = replies(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0]);
    EXPECT_FALSE(got[0]->getResult());
    auto const event =
        boost::dynamic_pointer_cast<DefaultPacketInfo::DiscardedEvent const>(got[0]->getEvent());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getID(), IDType(1, 1));
    EXPECT_EQ(journalCount("getDiscardedEventType> flag=1"), 1u);

    // Without a subscriber the requester is answered all the same.
    tzk_->getLocalEventMgr()->unsubscribe(u"foundation::msg_svc::eventmgr::BaseEvent");
    task(2).reset();
    EXPECT_EQ(replies(2).size(), 1u);
    EXPECT_EQ(journalCount("getDiscardedEventType> flag=1"), 1u);
}

TEST_F(PacketObject, AFinishedPacketSaysNothingWhenDestroyed) {
    tzkhost::testing::setLogLevelMask("tzk::DefaultPacketInfo", logLevel::info);
    tzkhost::testing::captureLogs();
    auto p = task(1);
    p->reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    p.reset();
    EXPECT_EQ(replies(1).size(), 1u);
    for (auto const& record : tzkhost::testing::capturedLogs("tzk::DefaultPacketInfo"))
        EXPECT_EQ(record.text.find("FINISHING : Discarding from destructor"), std::string::npos);
}

TEST_F(PacketObject, TheWindowSizeIsSwitchedOnlyWhenTheRequestHasOne) {
    auto none = task(1);
    none->sendStarted();
    none->reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_EQ(journalCount("window "), 0u);
    Request r;
    r.number = 2;
    r.rows = 30;
    auto rowsOnly = make(r);
    rowsOnly->sendStarted();
    rowsOnly->reportResult(boost::none, WhenToDequeue::DEQUEUE_AT_PROMPT);
    EXPECT_GE(journalIndex("window rows=30 cols=-"), 0);
    EXPECT_GT(journalIndex("window rows=- cols=-"), journalIndex("window rows=30 cols=-"));
}

TEST_F(PacketObject, DiscardReleasesThePlugin) {
    auto p = task(1);
    ASSERT_TRUE(p->getPlugin());
    p->discard();
    EXPECT_TRUE(p->isDiscarded());
    EXPECT_FALSE(p->getPlugin());
    EXPECT_FALSE(p->isPluginInstanceOf("packaged_task, no wyl"));
    // Its result is then made without the plugin.
    p->reportResult(createRuntimeException(inExecutionStatus{4}, false),
                    WhenToDequeue::DEQUEUE_NONE);
    auto const result = onlyResult(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStatus(), 4);
    EXPECT_EQ(dynamic_cast<nvutil::cmddistributor::PackagedTaskResult const*>(result.get()),
              nullptr);
}

// A plain packet (no time limit, impersonator, window size, group names or tags) costs two
// allocations: the packet object and its plugin, each with its count. What only some packets
// have is made for them alone, and the built-in plugin comes with its count in one block.
TEST_F(PacketObject, APlainPacketCostsTwoAllocations) {
    registerShortTaskType();
    auto const first = task(1);  // the manager's first packet makes the watch record it shares
    auto const iip = boost::make_shared<nvutil::cmddistributor::PackagedTaskIIP>(
        nvutil::cmddistributor::PackagedTaskIIP::Function(), "task", TzkStreamID{0}, u"task");
    PluginOptions options(iip, IDType(1, 1), WylID(5), WhenToDequeue::DEQUEUE_AT_PROMPT, u"");
    foundation::msg_svc::exchange::Routing routing(foundation::msg_svc::exchange::Address("client"),
                                                   1);
    auto const em = tzk_->getLocalEventMgr();
    boost::shared_ptr<IntermediatePacketInfo> packet;
    {
        tzktest::AllocationCounter const counter;
        packet = DefaultPacketInfo::create(
            std::move(options), WylID(5), tzk_, em, std::move(routing), {}, nullptr, false, false,
            boost::none, boost::none, false, std::chrono::milliseconds(-1), {}, {});
        // Exactly two: fewer would mean that the counter missed the allocator they come from.
        EXPECT_EQ(counter.count().allocations, 2u);
    }
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->isPluginInstanceOf("task"));
}

// What a queued plain packet brings to the library's heap, as the allocator sizes its blocks: the
// packet object, its plugin and its slot in the queue. What only a running packet needs is made
// when it runs. The queue has held as many packets before, so that its index by identifier is
// grown (an emptied queue keeps it for the next entries); the block of slots it kept is taken
// by entries without a packet, so that every slot of the packets counted is counted.
TEST_F(PacketObject, AQueuedPlainPacketBringsAtMost512Bytes) {
    registerShortTaskType();
    auto const first = task(1);  // the manager's first packet makes the watch record it shares
    constexpr uint64_t count = 1024;
    auto const em = tzk_->getLocalEventMgr();
    auto const makePacket = [&](PluginOptions&& options,
                                foundation::msg_svc::exchange::Routing&& routing) {
        return TzkQueueEntry(
            WhenToDequeue::DEQUEUE_AT_PROMPT,
            DefaultPacketInfo::create(std::move(options), WylID(5), tzk_, em, std::move(routing),
                                      {}, nullptr, false, false, boost::none, boost::none, false,
                                      std::chrono::milliseconds(-1), {}, {}),
            u"", u"", nullptr);
    };
    std::vector<PluginOptions> options;
    std::vector<foundation::msg_svc::exchange::Routing> routings;
    for (uint64_t i = 0; i < 2 * count; ++i) {
        options.emplace_back(boost::make_shared<nvutil::cmddistributor::PackagedTaskIIP>(
                                 nvutil::cmddistributor::PackagedTaskIIP::Function(), "task",
                                 TzkStreamID{0}, u"task"),
                             IDType(100 + i, 1), WylID(5), WhenToDequeue::DEQUEUE_AT_PROMPT, u"");
        routings.emplace_back(foundation::msg_svc::exchange::Address("client"), 100 + i);
    }
    PacketQueue queue;
    for (uint64_t i = 0; i < count; ++i)
        queue.pushBack(makePacket(std::move(options[i]), std::move(routings[i])));
    while (!queue.empty()) queue.popBack();
    for (int i = 0; i < 64; ++i)
        queue.pushBack(TzkQueueEntry(WhenToDequeue::DEQUEUE_AT_PROMPT, nullptr, u"", u"", nullptr));

    tzktest::AllocationCount brought;
    {
        tzktest::AllocationCounter const counter;
        for (uint64_t i = count; i < 2 * count; ++i)
            queue.pushBack(makePacket(std::move(options[i]), std::move(routings[i])));
        brought = counter.count();
    }
    ASSERT_EQ(queue.size(), count + 64);
    // Every packet object and plugin was counted, whichever allocator made it.
    EXPECT_GE(brought.allocations, 2 * count);
    EXPECT_LE(brought.liveBytes, static_cast<int64_t>(512 * count));
}
