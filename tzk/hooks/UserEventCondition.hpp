#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "services/Modes.hpp"
#include "services/system_events/PpeCondition.hpp"

namespace tzk {

// The queue manager's wait/notify object: the interpreter's thread waits on it for packets;
// every enqueue notifies it. Any number of notifications before a wait leave one wake-up.
//
// Threads: notify comes from any thread (it only releases the semaphore, which is thread-safe);
// the waits and the message pump run on the interpreter's thread. A wait gives the big lock up
// while it blocks and takes every level back before it returns.
class UserEventCondition : public services::system_events::PpeCondition {
  public:
    UserEventCondition();
    ~UserEventCondition() override;

    // Any thread.
    void notify() override;
    // Interpreter thread only.
    void dispatchPendingMessages() override;

    // KD_SYSTEM_DISPATCH_DELAY_MS: milliseconds between message pumps, 1 to 60000; 0 or unset
    // is none; anything else throws std::runtime_error.
    static std::optional<long> checkSystemDelayVar();

  protected:
    // Interpreter thread only.
    bool timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                         boost::optional<InputSource> const& source) override;

  private:
    int64_t lastPump_ = 0;               // interpreter thread only
    HANDLE semaphore_;                   // fixed at construction
    std::optional<long> dispatchDelay_;  // fixed at construction
};

std::unique_ptr<services::system_events::PpeCondition> makeUserEventCondition();

}  // namespace tzk
