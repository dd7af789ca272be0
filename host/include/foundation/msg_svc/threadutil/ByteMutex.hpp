#pragma once

#include <atomic>
#include <cstdint>

namespace foundation::msg_svc::threadutil {

// A mutex of one byte for state that every thread may touch but each holds for a few
// instructions (a stream's stack of sinks, the crash-report properties): taking and giving it
// up uncontended is one atomic operation each, where a pthread mutex costs a call and several
// dozen instructions. A thread that finds it held sleeps on the byte; giving it up wakes one
// sleeper, and only when one may be asleep. Not recursive. Meets Lockable (std::lock_guard).
//
// Threads: any thread. lock acquires and unlock releases the byte, so what is done under it is
// ordered as under a std::mutex.
class ByteMutex {
  public:
    ByteMutex() noexcept = default;
    ByteMutex(ByteMutex const&) = delete;
    ByteMutex& operator=(ByteMutex const&) = delete;

    void lock() noexcept {
        std::uint8_t free = 0;
        if (state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return;
        // Taken as "held, and somebody may wait": this thread cannot know whether others still
        // sleep, so its own unlock wakes the next one.
        while (state_.exchange(2, std::memory_order_acquire) != 0)
            state_.wait(2, std::memory_order_relaxed);
    }

    // Caller holds the mutex.
    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

  private:
    std::atomic<std::uint8_t> state_{0};  // 0 free, 1 held, 2 held and somebody may wait
};

}  // namespace foundation::msg_svc::threadutil
