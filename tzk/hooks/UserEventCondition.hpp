#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/Modes.hpp"
#include "services/system_events/PpeCondition.hpp"

namespace tzk {

// The queue manager's wait/notify object: the interpreter's thread waits on it for packets while
// the thread's window messages keep being handled; every enqueue notifies it. Any number of
// notifications before a wait leave one wake-up, so a waiter looks at the queue after every
// wake-up and before it waits again.
//
// Threads: notify from any thread (it touches only the semaphore and the owed flag). The waits
// and the message pump on the interpreter thread, which holds the big lock; a wait gives the big
// lock up only around the operating-system wait, so messages and source callbacks run with it
// held.
class UserEventCondition : public services::system_events::PpeCondition {
  public:
    // Steady-clock time in nanoseconds; tests give their own clock.
    using Clock = std::function<int64_t()>;

    UserEventCondition();
    explicit UserEventCondition(Clock clock);
    ~UserEventCondition() override;

    // Any thread.
    void notify() override;
    // Handles the thread's window messages for about 1 ms, at most once per dispatch delay. A
    // quit request ends the pump and is posted again, with its exit code, for the host's loop.
    // Interpreter thread only.
    void dispatchPendingMessages() override;

    // KD_SYSTEM_DISPATCH_DELAY_MS: milliseconds between message pumps, 1 to 60000; 0 or unset
    // is none; anything else throws std::runtime_error.
    static std::optional<long> checkSystemDelayVar();

  protected:
    // Waits until notified (true), the source fires (its callback runs; true) or d runs out
    // (false; true when the last pass handled a window message), handling one window message
    // per wake-up. +infinity has no time limit. A pending interrupt is thrown however the wait
    // ended. Interpreter thread only.
    bool timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                         boost::optional<InputSource> const& source) override;

  private:
    // Takes one window message off the thread's queue and dispatches it. A quit request is
    // handed to the host's loop as a packet that posts it again.
    static void handleOneMessage();

    Clock const clock_;                  // fixed at construction
    int64_t lastPump_ = 0;               // interpreter thread only
    HANDLE const semaphore_;             // fixed at construction
    std::optional<long> dispatchDelay_;  // fixed at construction
    // Set by the notification that released the semaphore, cleared by the wait that took it:
    // while it is set a wake-up is owed, and a notification adds nothing (the semaphore counts
    // to 1), so it leaves the semaphore alone. Atomic, any thread.
    std::atomic<bool> wakeupOwed_{false};
};

std::unique_ptr<services::system_events::PpeCondition> makeUserEventCondition();

// The name under which the host's own packets wait for their work to run.
std::u16string const& winMsgDequeueStream();

}  // namespace tzk
