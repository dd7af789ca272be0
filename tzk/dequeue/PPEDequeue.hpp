#pragma once

#include "services/system_events/PpeCondition.hpp"

namespace tzk::detail {

// The host's pending-events hook: runs the packets queued for the pending-events point on the
// manager that is current when it is called. Holds no manager of its own.
class PPEDequeue : public services::system_events::PpeDispatchHook {
  public:
    // Runs every such packet; always true.
    bool dispatchAll() override;
    // Runs at most one; whether such packets are still queued.
    bool dispatchOne() override;
};

}  // namespace tzk::detail
