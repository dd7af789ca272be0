#include "queue/OrderedWorkQueue.hpp"

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/thread.hpp>

#include "foundation/core/diag/ThreadName.hpp"

namespace {

using foundation::quessar::common::threadutil::OrderedWorkQueue;

// The order in which tasks ran, written from the worker and read after its end.
struct RunLog {
    std::mutex mutex;
    std::vector<int> ran;
    void add(int n) {
        std::lock_guard lock(mutex);
        ran.push_back(n);
    }
    std::vector<int> get() {
        std::lock_guard lock(mutex);
        return ran;
    }
};

TEST(OrderedWorkQueueTest, DrainRunsEveryPostedTaskInOrderAndAThrowingTaskStopsNothing) {
    OrderedWorkQueue queue("drain");
    RunLog log;
    std::vector<boost::future<void>> done;
    done.push_back(queue.post([&log] { log.add(1); }));
    done.push_back(queue.post([] { throw std::runtime_error("task failed"); }));
    done.push_back(queue.post([&log] { log.add(3); }));
    queue.terminate(true);

    EXPECT_EQ(log.get(), (std::vector<int>{1, 3}));
    EXPECT_NO_THROW(done[0].get());
    EXPECT_THROW(done[1].get(), std::runtime_error);
    EXPECT_NO_THROW(done[2].get());
}

// A task that terminates its own queue without draining: the task finishes, the tasks behind it
// are destroyed unrun (their futures broken), and terminate does not wait for its own thread.
TEST(OrderedWorkQueueTest, NoDrainFromATaskDestroysTheRestUnrun) {
    OrderedWorkQueue queue("no drain");
    RunLog log;
    std::latch queued(1);
    auto first = queue.post([&] {
        queued.wait();
        queue.terminate(false);
        log.add(1);
    });
    auto second = queue.post([&log] { log.add(2); });
    auto third = queue.post([&log] { log.add(3); });
    queued.count_down();

    first.get();
    EXPECT_THROW(second.get(), boost::broken_promise);
    EXPECT_THROW(third.get(), boost::broken_promise);
    EXPECT_EQ(log.get(), (std::vector<int>{1}));
}

TEST(OrderedWorkQueueTest, MisuseIsRefusedWithItsMessage) {
    OrderedWorkQueue queue("misuse");
    try {
        queue.post({});
        ADD_FAILURE() << "empty work was accepted";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "work must be executable");
    }
    // Terminated before any post: no thread was started, and nothing is accepted any more.
    queue.terminate(true);
    try {
        queue.post([] {});
        ADD_FAILURE() << "post after terminate was accepted";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "OrderedWorkQueue already terminated");
    }
    try {
        queue.terminate(false);
        ADD_FAILURE() << "second terminate was accepted";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "OrderedWorkQueue already being terminated");
    }
}

TEST(OrderedWorkQueueTest, TheWorkerCarriesTheQueueName) {
    struct Case {
        std::string given;
        std::string expected;
    };
    for (Case const& c : {Case{"TZK Flush Queue", "TZK Flush Queue"}, Case{"", "OrderedWorkQ"}}) {
        OrderedWorkQueue queue(c.given);
        EXPECT_EQ(queue.getName(), c.expected);
        std::string hostName;
        char osName[16] = {};
        queue
            .post([&] {
                hostName = foundation::core::diag::getCurrentThreadName();
                pthread_getname_np(pthread_self(), osName, sizeof osName);
            })
            .get();
        EXPECT_EQ(hostName, c.expected);
        EXPECT_EQ(std::string(osName), c.expected);
        queue.terminate(true);
    }
}

// The handle is dropped while its worker still runs: the worker is then the queue's last owner
// and lets its thread go instead of joining itself when it ends.
TEST(OrderedWorkQueueTest, AWorkerThatOutlivesItsHandleEndsCleanly) {
    auto queue = OrderedWorkQueue::make("last owner");
    std::latch handleDropped(1);
    boost::promise<void> threadEnded;
    auto ended = threadEnded.get_future();
    queue->post(
        [&] { boost::this_thread::at_thread_exit([&threadEnded] { threadEnded.set_value(); }); });
    auto* raw = queue.get();
    queue->post([&handleDropped, raw] {
        raw->terminate(true);
        handleDropped.wait();
    });
    // The second task has terminated the queue once it ran; the handle can go.
    std::atomic<bool> refused{false};
    while (!refused) {
        try {
            raw->post([] {});
        } catch (std::runtime_error const&) {
            refused = true;
        }
    }
    queue.reset();
    handleDropped.count_down();
    ended.get();
}

// Posts from several threads race terminate(true): every post is either refused or runs.
TEST(OrderedWorkQueueTest, PostsRacingTerminateEitherRunOrAreRefused) {
    OrderedWorkQueue queue("race");
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::latch start(5);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                try {
                    queue.post([&ran] { ++ran; });
                    ++accepted;
                } catch (std::runtime_error const&) {
                    return;
                }
            }
        });
    }
    start.arrive_and_wait();
    queue.terminate(true);
    for (auto& p : posters) p.join();
    EXPECT_EQ(ran.load(), accepted.load());
}

}  // namespace
