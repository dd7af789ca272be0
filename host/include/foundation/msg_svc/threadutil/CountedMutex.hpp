#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::threadutil {

// A recursive mutex that knows its owner and how many levels the owner holds, so that a waiting
// thread can give up every level at once and take the same number back.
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
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::size_t count_ = 0;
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
