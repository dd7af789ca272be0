#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "tzk/SmallMutex.hpp"

namespace {

// Threads that meet at a latch and then all increment one plain counter under the mutex: every
// increment survives (and the thread sanitizer sees the lock order the accesses), whichever of
// them had to sleep for the word.
TEST(SmallMutex, SerialisesContendedThreads) {
    constexpr int threads = 8;
    constexpr int rounds = 20000;
    tzk::SmallMutex mutex;
    long counter = 0;
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                std::lock_guard lock(mutex);
                ++counter;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(counter, long{threads} * rounds);
}

TEST(SmallMutex, TryLockFailsWhileHeldElsewhere) {
    tzk::SmallMutex mutex;
    std::unique_lock held(mutex);
    bool taken = true;
    std::thread([&] { taken = mutex.try_lock(); }).join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) mutex.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

}  // namespace
