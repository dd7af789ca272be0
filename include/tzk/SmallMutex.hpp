#pragma once

#include <atomic>
#include <cstdint>

namespace tzk {

// A mutex of one byte, for objects that exist in large numbers (every queued packet holds a
// few): an uncontended lock and unlock are one atomic operation each. A contended lock sleeps in
// the byte's wait and unlock wakes one sleeper, only when somebody may sleep. Not recursive.
// Meets Lockable, so std::lock_guard, std::unique_lock and std::scoped_lock take it.
//
// Threads: any thread. lock acquires and unlock releases the byte, which orders what was done
// under the lock as a std::mutex does.
class SmallMutex {
  public:
    SmallMutex() noexcept = default;
    SmallMutex(SmallMutex const&) = delete;
    SmallMutex& operator=(SmallMutex const&) = delete;

    void lock() noexcept {
        if (!try_lock()) lockContended();
    }

    bool try_lock() noexcept {
        std::uint8_t expected = unlocked;
        return state_.compare_exchange_strong(expected, locked, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    // Caller holds the mutex.
    void unlock() noexcept {
        if (state_.exchange(unlocked, std::memory_order_release) == contended) state_.notify_one();
    }

  private:
    static constexpr std::uint8_t unlocked = 0;
    static constexpr std::uint8_t locked = 1;
    // Locked, and another thread may be waiting.
    static constexpr std::uint8_t contended = 2;

    void lockContended() noexcept {
        // A thread that had to wait takes the byte as contended: it cannot know whether others
        // still wait, so its unlock wakes the next one.
        while (state_.exchange(contended, std::memory_order_acquire) != unlocked)
            state_.wait(contended, std::memory_order_relaxed);
    }

    std::atomic<std::uint8_t> state_{unlocked};
};

}  // namespace tzk
