#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "services/Modes.hpp"
#include "services/system_events/PpeCondition.hpp"

namespace tzk {

// The queue manager's wait/notify object: the interpreter's thread waits on it for packets;
// every enqueue notifies it. Any number of notifications before a wait leave one wake-up.
class UserEventCondition : public services::system_events::PpeCondition {
  public:
    UserEventCondition();
    ~UserEventCondition() override;

    void notify() override;
    void dispatchPendingMessages() override;

    // KD_SYSTEM_DISPATCH_DELAY_MS: milliseconds between message pumps, 1 to 60000; 0 or unset
    // is none; anything else throws std::runtime_error.
    static std::optional<long> checkSystemDelayVar();

  protected:
    bool timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                         boost::optional<InputSource> const& source) override;

  private:
    int64_t lastPump_ = 0;
    HANDLE semaphore_;
    std::optional<long> dispatchDelay_;
};

std::unique_ptr<services::system_events::PpeCondition> makeUserEventCondition();

}  // namespace tzk
