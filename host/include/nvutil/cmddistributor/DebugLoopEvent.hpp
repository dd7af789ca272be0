/*
 * Carries one debug loop transition, start or end, together with the input requester it concerns.
 * One type serves both transitions, so a receiver must check getState to tell them apart; the
 * values come from the constructor and have no setters.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/prompt/InputRequester.hpp"

namespace nvutil::cmddistributor {

// Announces that a debug loop starts or ends, for the given input requester.
class TZKHOST_API DebugLoopEvent : public foundation::msg_svc::eventmgr::BaseEvent,
                                   public RequestIdAdapter {
  public:
    // Neither value is 0, so a zeroed state matches neither transition.
    enum State : int32_t {
        DEBUG_LOOP_END = 1,
        DEBUG_LOOP_START = 2,
    };

    DebugLoopEvent(State state, nvutil::prompt::InputRequester requester)
        : state_(state), requester_(requester) {}
    ~DebugLoopEvent() override;

    State getState() const { return state_; }
    nvutil::prompt::InputRequester getInputRequester() const { return requester_; }
    std::string describe() const override;

  private:
    State state_;
    nvutil::prompt::InputRequester requester_;
};

}  // namespace nvutil::cmddistributor
