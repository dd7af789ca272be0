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

    void lock();
    bool try_lock();
    // Throws std::logic_error when the calling thread does not own the mutex.
    void unlock();

    // Whether the calling thread owns the mutex.
    bool isOwnedByCurrentThread() const;
    // The levels held by the calling thread (0 when it does not own the mutex).
    std::size_t getLockCount() const;

    // Gives up every level held by the calling thread; returns how many there were.
    std::size_t releaseAll();
    // Takes the mutex with the given number of levels (0 does nothing).
    void reacquire(std::size_t levels);

  private:
    // Caller is the owner. Gives the last level up.
    void releaseHeld() noexcept;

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
