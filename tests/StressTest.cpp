#include <atomic>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "DefaultTzk.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

using namespace tzk;
namespace exchange = foundation::msg_svc::exchange;
using nvutil::cmddistributor::IIPEnqueueMessage;
using nvutil::cmddistributor::PackagedTaskIIP;

namespace {

constexpr int requesters = 4;
constexpr int tasksPerRequester = 600;

// Request numbers are unique per task; the packet identifier is (request number, 7).
IIPEnqueueMessage taskMessage(uint64_t request, WylID wylid, std::atomic<int>& ran,
                              bool long_running, std::chrono::milliseconds maxRunTime) {
    IIPEnqueueMessage::Fields f;
    f.iip = PackagedTaskIIP::createFunc([&ran, long_running, request]() -> boost::any {
        ran.fetch_add(1);
        if (long_running) {
            // Polls for an interrupt as native code does; stops by itself after a while.
            for (int i = 0; i < 2000; ++i) {
                utInterruptState::ThrowIfInterruptPending(utGetInterruptStateData());
                std::this_thread::yield();
            }
        }
        return boost::any(static_cast<int>(request));
    });
    f.id = IDType(request, 7);
    f.wylid = wylid;
    f.mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
    f.maxRunTime = maxRunTime;
    return IIPEnqueueMessage(std::move(f));
}

}  // namespace

// Requesters deliver native tasks, cancel some of them (queued or running) and give some a
// maximum run time, while the interpreter thread dequeues; then the context ends. Whatever
// the interleaving, every request is answered exactly once, except those still queued when the
// context ends, which are discarded without an answer.
TEST(Stress, TasksCancelsAndTimeOutsAreAnsweredExactlyOnce) {
    tzkhost::testing::reset();
    WylID const context(77);
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::atomic<uint64_t> queuedAtEnd{0};
    std::shared_ptr<Tzk> manager;
    std::promise<void> ready;

    std::thread interpreter([&] {
        nvutil::vm::VirtualMachineScope vm(context, BvnID(7));
        manager = Tzk::create(context);
        ready.set_value();
        while (!stop.load()) {
            manager->dequeue(boost::none, cmddistributor::TZK_STREAM_ANY,
                             InterpreterEvalFunction());
            if (std::static_pointer_cast<DefaultTzk>(manager)->getTotalPacketCount() == 0)
                manager->getPpeCondition()->timed_wait(std::chrono::milliseconds(2));
        }
        queuedAtEnd = std::static_pointer_cast<DefaultTzk>(manager)->getTotalPacketCount();
        // Leaving the scope ends the virtual machine, which shuts the manager down.
    });
    ready.get_future().wait();

    std::vector<std::thread> pool;
    for (int r = 0; r < requesters; ++r) {
        pool.emplace_back([&, r] {
            std::mt19937 random(1234 + r);
            for (int i = 0; i < tasksPerRequester; ++i) {
                uint64_t const request = 1 + r * tasksPerRequester + i;
                bool const longRunning = random() % 10 == 0;
                auto const maxRunTime =
                    random() % 8 == 0 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0);
                DefaultTzk::deliver(exchange::Routing(exchange::Address("stress"), request),
                                    taskMessage(request, context, ran, longRunning, maxRunTime));
                if (random() % 5 == 0) {
                    uint64_t const earlier = request - random() % (i + 1);
                    DefaultTzk::cancel_deliver(IDType(earlier, 7), random() % 2 == 0);
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    // Let the interpreter work most of the queue off, and end the context with some still
    // queued.
    while (std::static_pointer_cast<DefaultTzk>(manager)->getTotalPacketCount() > 40)
        std::this_thread::yield();
    stop = true;
    manager->requestWakeup();
    interpreter.join();

    EXPECT_TRUE(manager->hasShutdown());
    std::map<uint64_t, int> answers;
    for (auto const& reply : tzkhost::testing::sentReplies())
        ++answers[reply.routing.getRequestNumber()];
    uint64_t const delivered = requesters * tasksPerRequester;
    uint64_t unanswered = 0;
    for (uint64_t request = 1; request <= delivered; ++request) {
        auto it = answers.find(request);
        if (it == answers.end()) {
            ++unanswered;
        } else {
            EXPECT_EQ(it->second, 1) << "request " << request;
        }
    }
    EXPECT_EQ(answers.size() + unanswered, delivered);
    EXPECT_EQ(unanswered, queuedAtEnd.load());
    EXPECT_LE(static_cast<uint64_t>(ran.load()), delivered - unanswered);
}
