#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::threadutil {

// A recursive mutex that knows its owner and how many levels the owner holds, so that a waiting
// thread can give up every level at once and take the same number back.
//
// Threads: any thread may lock it. Taking a further level, giving one up and asking for the
// owner touch no lock: only the owner writes the owner and the count.
class TZKHOST_API CountedMutex {
  public:
    CountedMutex() = default;
    CountedMutex(CountedMutex const&) = delete;
    CountedMutex& operator=(CountedMutex const&) = delete;

    // A further level by the owner is counted here, inline; the first one takes held_.
    void lock() {
        auto const self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return;
        }
        lockHeld(self);
    }
    bool try_lock();
    // Throws std::logic_error when the calling thread does not own the mutex.
    void unlock() {
        if (!isOwnedByCurrentThread()) throwNotOwned();
        if (--count_ == 0) releaseHeld();
    }

    // Whether the calling thread owns the mutex.
    bool isOwnedByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // The levels held by the calling thread (0 when it does not own the mutex).
    std::size_t getLockCount() const;

    // Gives up every level held by the calling thread; returns how many there were.
    std::size_t releaseAll();
    // Takes the mutex with the given number of levels (0 does nothing).
    void reacquire(std::size_t levels);

  private:
    // Takes held_ and makes self the owner with one level.
    void lockHeld(std::thread::id self);
    // Caller is the owner. Gives the last level up.
    void releaseHeld() noexcept;
    [[noreturn]] static void throwNotOwned();

    std::mutex held_;  // held for as long as some thread owns the counted mutex
    // The owning thread, or no thread. Written only by the thread that holds held_: set after
    // taking it, cleared before letting it go, so a thread reads its own id only while it owns.
    std::atomic<std::thread::id> owner_{};
    std::size_t count_ = 0;  // owner only
};

// Gives the calling thread's hold on a counted mutex up for its lifetime and takes the same
// number of levels back when it ends. A thread that holds nothing gives up and takes nothing.
class TZKHOST_API ReleaseCountedMutexGuard {
  public:
    explicit ReleaseCountedMutexGuard(CountedMutex& mutex);
    ~ReleaseCountedMutexGuard();
    ReleaseCountedMutexGuard(ReleaseCountedMutexGuard const&) = delete;
    ReleaseCountedMutexGuard& operator=(ReleaseCountedMutexGuard const&) = delete;

  private:
    CountedMutex& mutex_;
    std::size_t levels_;
};

}  // namespace foundation::msg_svc::threadutil
