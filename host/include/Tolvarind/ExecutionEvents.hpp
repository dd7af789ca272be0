#pragma once

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/DebugLoopEvent.hpp"

namespace Tolvarind::ExecutionEvents {

// The user leaves the debugger: the end of every debug loop.
class TZKHOST_API ExitDebuggerEvent : public nvutil::cmddistributor::DebugLoopEvent {
  public:
    explicit ExitDebuggerEvent(nvutil::prompt::InputRequester requester)
        : DebugLoopEvent(DEBUG_LOOP_END, requester) {}
    ~ExitDebuggerEvent() override;
};

}  // namespace Tolvarind::ExecutionEvents
