#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/AtScopeEnd.hpp"

namespace tzk::detail {

// Lets callbacks on other threads (a packet's time-out) use an object that they know only
// weakly, without ever being the last owner of it once the gate is closed: close() keeps every
// later callback out and waits for those inside, and each callback lets its reference go
// before it leaves. So the object ends with the owner that closed the gate, on its thread.
//
// Threads: any. mutex_ guards closed_ and inside_; nothing else is taken while it is held, and
// the callbacks run outside it.
class CallbackGate {
  public:
    // Runs fn with the object when the gate is open and the object still exists; whether it
    // ran.
    template <class T, class F>
    bool run(std::weak_ptr<T> const& weak, F&& fn) {
        std::shared_ptr<T> object;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            object = weak.lock();
            if (!object) return false;
            ++inside_;
        }
        CallbackGate* const previous = current;
        current = this;
        // The reference goes first: a closer that waits for this callback still owns the object.
        AtScopeEnd const leave([&] {
            object.reset();
            current = previous;
            leaveGate();
        });
        fn(*object);
        return true;
    }

    // Keeps every later callback out and waits until those inside have left (a callback that
    // closes the gate itself waits for the others only). The caller holds no lock that a
    // callback takes.
    void close();
    bool isClosed() const;

  private:
    void leaveGate();

    // The gate whose callback runs on this thread, if any.
    static thread_local CallbackGate* current;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;  // guarded by mutex_
    int inside_ = 0;       // guarded by mutex_
};

}  // namespace tzk::detail
