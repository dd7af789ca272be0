#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/system_events/PpeCondition.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "ut/InterruptMode.hpp"
#include "ut/InterruptState.hpp"

using namespace tzk;
namespace exchange = foundation::msg_svc::exchange;
using nvutil::cmddistributor::IIPEnqueueMessage;
using nvutil::cmddistributor::IIPReply;
using nvutil::cmddistributor::PackagedTaskIIP;

namespace {

constexpr uint64_t requesters = 4;
constexpr uint64_t tasksPerRequester = 600;
// The task that ends the context while it runs, and the batch queued behind it.
constexpr uint64_t closing = requesters * tasksPerRequester + 1;
constexpr uint64_t lastBatch = 25;
constexpr uint64_t delivered = closing + lastBatch;

// Request numbers are unique per task; the packet identifier is (request number, 7).
void deliver(uint64_t request, WylID wylid, std::function<boost::any()> task,
             std::chrono::milliseconds maxRunTime) {
    IIPEnqueueMessage::Fields f;
    f.iip = PackagedTaskIIP::make(std::move(task));
    f.id = IDType(request, 7);
    f.wylid = wylid;
    f.mode = WhenToDequeue::DEQUEUE_AT_PROMPT;
    f.maxRunTime = maxRunTime;
    DefaultTzk::deliver(exchange::Routing(exchange::Address("stress"), request),
                        IIPEnqueueMessage(std::move(f)));
}

// A task that counts its runs under its request number; a long one polls for an interrupt as
// native code does and stops by itself after a while.
std::function<boost::any()> countedTask(std::vector<std::atomic<int>>& runs, uint64_t request,
                                        bool longRunning) {
    return [&runs, request, longRunning]() -> boost::any {
        runs[request].fetch_add(1);
        if (longRunning) {
            for (int i = 0; i < 2000; ++i) {
                utInterruptState::ThrowIfInterruptPending(utGetInterruptStateData());
                std::this_thread::yield();
            }
        }
        return boost::any(static_cast<int>(request));
    };
}

}  // namespace

// Requesters deliver native tasks, cancel some of them (queued or running) and give some a
// maximum run time, while the interpreter thread dequeues. Then the context ends while a task
// runs, with a batch queued behind it. Whatever the interleaving, every request is answered
// exactly once, except those still queued when the context ends, which are discarded without
// an answer and never run.
TEST(Stress, TasksCancelsAndTimeOutsAreAnsweredExactlyOnce) {
    tzkhost::testing::reset();
    WylID const context(77);
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> runs(delivered + 1);
    uint64_t queuedAtEnd = 0;
    std::shared_ptr<Tzk> manager;
    std::unique_ptr<nvutil::vm::VirtualMachineScope> vm;
    std::promise<void> ready;
    std::promise<void> parked;
    std::promise<void> lastDelivered;

    std::thread interpreter([&] {
        vm = std::make_unique<nvutil::vm::VirtualMachineScope>(context, BvnID(7));
        manager = Tzk::create(context);
        auto const counts = std::static_pointer_cast<DefaultTzk>(manager);
        ready.set_value();
        auto const dequeue = [&] {
            manager->dequeue(boost::none, cmddistributor::TZK_STREAM_ANY,
                             InterpreterEvalFunction());
        };
        while (!stop.load()) {
            dequeue();
            if (counts->getTotalPacketCount() == 0)
                manager->getPpeCondition()->timed_wait(std::chrono::milliseconds(2));
        }
        parked.set_value();
        lastDelivered.get_future().wait();
        queuedAtEnd = counts->getTotalPacketCount() - 1;
        // Runs the closing task, which ends the virtual machine and so shuts the manager down.
        dequeue();
        vm.reset();
    });
    ready.get_future().wait();

    std::vector<std::thread> pool;
    for (uint64_t r = 0; r < requesters; ++r) {
        pool.emplace_back([&, r] {
            std::mt19937 random(1234 + r);
            for (uint64_t i = 0; i < tasksPerRequester; ++i) {
                uint64_t const request = 1 + r * tasksPerRequester + i;
                bool const longRunning = random() % 10 == 0;
                auto const limit = random() % 16;
                auto const maxRunTime = limit < 2    ? std::chrono::milliseconds(1)
                                        : limit == 2 ? std::chrono::milliseconds(0)
                                                     : std::chrono::milliseconds(-1);
                deliver(request, context, countedTask(runs, request, longRunning), maxRunTime);
                if (random() % 5 == 0) {
                    uint64_t const earlier = request - random() % (i + 1);
                    DefaultTzk::cancel_deliver(IDType(earlier, 7), random() % 2 == 0);
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    // The interpreter works the queue off (nothing more is delivered, so the count only falls),
    // then stops taking work.
    auto const counts = std::static_pointer_cast<DefaultTzk>(manager);
    while (counts->getTotalPacketCount() != 0) std::this_thread::yield();
    stop = true;
    manager->requestWakeup();
    parked.get_future().wait();
    deliver(
        closing, context,
        [&] {
            runs[closing].fetch_add(1);
            vm.reset();
            return boost::any();
        },
        std::chrono::milliseconds(-1));
    for (uint64_t request = closing + 1; request <= delivered; ++request)
        deliver(request, context, countedTask(runs, request, false), std::chrono::milliseconds(-1));
    lastDelivered.set_value();
    interpreter.join();

    EXPECT_TRUE(manager->hasShutdown());
    std::map<uint64_t, std::vector<IIPReply const*>> answers;
    auto const replies = tzkhost::testing::sentReplies();
    for (auto const& reply : replies) {
        answers[reply.routing.getRequestNumber()].push_back(
            dynamic_cast<IIPReply const*>(reply.reply.get()));
    }
    uint64_t unanswered = 0;
    for (uint64_t request = 1; request <= delivered; ++request) {
        int const ran = runs[request].load();
        EXPECT_LE(ran, 1) << "request " << request;
        auto const it = answers.find(request);
        if (it == answers.end()) {
            ++unanswered;
            EXPECT_EQ(ran, 0) << "request " << request << " ran but was not answered";
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u) << "request " << request;
        ASSERT_NE(it->second.front(), nullptr);
        // A task that ran answers with its result; a discarded one never ran.
        EXPECT_TRUE(ran == 0 || it->second.front()->getResult()) << "request " << request;
    }
    EXPECT_EQ(answers.size() + unanswered, delivered) << "no answer to an unknown request";
    EXPECT_EQ(queuedAtEnd, lastBatch);
    EXPECT_EQ(unanswered, lastBatch);
    for (uint64_t request = closing + 1; request <= delivered; ++request)
        EXPECT_EQ(answers.count(request), 0u) << "request " << request << " was queued at the end";
    // The task that ended the context was answered by the shutdown, once.
    ASSERT_EQ(runs[closing].load(), 1);
    auto const closed = answers.at(closing).front()->getResult();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->getStatus(), 4);
}
