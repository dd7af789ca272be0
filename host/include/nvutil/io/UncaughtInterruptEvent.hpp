#pragma once

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"

namespace nvutil::io {

// An interrupt reached the prompt without any packet handling it.
class TZKHOST_API UncaughtInterruptEvent : public foundation::msg_svc::eventmgr::BaseEvent {
  public:
    UncaughtInterruptEvent() = default;
    ~UncaughtInterruptEvent() override;
};

}  // namespace nvutil::io
