#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"

namespace nvutil::utils {

// The queue manager's permission to run changed; runsAll is true when it may now run everything.
class TZKHOST_API TzkPermissionsToRunChangedEvent
    : public foundation::msg_svc::eventmgr::BaseEvent,
      public foundation::msg_svc::eventmgr::LatchingEvent {
  public:
    explicit TzkPermissionsToRunChangedEvent(bool runsAll) : runsAll_(runsAll) {}
    ~TzkPermissionsToRunChangedEvent() override;

    bool getRunsAll() const { return runsAll_; }
    std::string describe() const override;

  private:
    bool runsAll_;
};

}  // namespace nvutil::utils
