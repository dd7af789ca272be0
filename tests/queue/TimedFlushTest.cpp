#include <gtest/gtest.h>

#include <chrono>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/PackagedTaskComponent.hpp"

namespace {

using namespace tzk;
using Clock = std::chrono::steady_clock;
using tzkhost::testing::Journal;

// A target buffer that records its flushes in the journal, and the threads they ran on.
class FlushTarget : public std::basic_streambuf<char16_t> {
  public:
    explicit FlushTarget(std::string label) : label_(std::move(label)) {}
    std::vector<std::thread::id> flushedOn;  // interpreter thread only

  protected:
    int sync() override {
        flushedOn.push_back(std::this_thread::get_id());
        Journal::append("flush " + label_);
        return 0;
    }

  private:
    std::string const label_;
};

// Deadlines that have passed already are flushed at once, in order, on the interpreter thread
// when it reaches the pending-events point, never on the worker; an empty target asks for no
// flush. The manager's end terminates its flush queue.
TEST(TimedFlush, FlushesRunInOrderAtThePendingEventsPointOfTheInterpreter) {
    tzkhost::testing::reset();
    auto const component = tzkhost::testing::registerPackagedTaskComponent();
    WylID const context(21);
    nvutil::vm::VirtualMachineScope vm(context, BvnID(21));
    auto const manager = DefaultTzk::create(context, BvnID(21));
    auto const first = boost::make_shared<FlushTarget>("first");
    auto const second = boost::make_shared<FlushTarget>("second");

    manager->timedFlush(first, Clock::now() - std::chrono::seconds(1));
    manager->timedFlush({}, Clock::now());
    manager->timedFlush(second, Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(Journal::count("interpreter requestLineNoService"), 3u);

    // The worker delivers both flush requests; a bounded wait that fails only slow.
    auto const giveUp = Clock::now() + std::chrono::seconds(30);
    while (manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PPE) < 2 && Clock::now() < giveUp)
        manager->getPpeCondition()->timed_wait(std::chrono::milliseconds(10));
    ASSERT_EQ(manager->getPacketTypeCount(WhenToDequeue::DEQUEUE_AT_PPE), 2u);
    EXPECT_TRUE(manager->hasPacketsWithName({u"Nuvrak.Internal.FlushRunnable"}));
    EXPECT_TRUE(first->flushedOn.empty());

    manager->dequeue(WhenToDequeue::DEQUEUE_AT_PPE, boost::none);
    EXPECT_EQ(first->flushedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(second->flushedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_LT(Journal::find("flush first"), Journal::find("flush second"));
    EXPECT_EQ(Journal::count("cmddistributor send "), 2u);

    // The worker's deliveries return before the context ends, so that the manager is not let go
    // on the worker (which would then still run when the process ends).
    while (Journal::count("cmddistributor sent ") < 2 && Clock::now() < giveUp)
        manager->getPpeCondition()->timed_wait(std::chrono::milliseconds(10));
    EXPECT_EQ(Journal::count("cmddistributor sent "), 2u);
}

}  // namespace
