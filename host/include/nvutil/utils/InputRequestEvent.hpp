#pragma once

#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/BaseEvent.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/prompt/InputRequester.hpp"

namespace nvutil::utils {

// The interpreter asks for input on behalf of requester.
class TZKHOST_API InputRequestEvent : public foundation::msg_svc::eventmgr::BaseEvent {
  public:
    explicit InputRequestEvent(nvutil::prompt::InputRequester requester) : requester_(requester) {}
    ~InputRequestEvent() override;

    nvutil::prompt::InputRequester getInputRequester() const { return requester_; }
    std::string describe() const override;

  private:
    nvutil::prompt::InputRequester requester_;
};

// The input request that the queue manager announces when its queue has run dry.
class TZKHOST_API TzkInputRequestEvent : public InputRequestEvent,
                                         public nvutil::cmddistributor::RequestIdAdapter {
  public:
    explicit TzkInputRequestEvent(nvutil::prompt::InputRequester requester)
        : InputRequestEvent(requester) {}
    ~TzkInputRequestEvent() override;
};

}  // namespace nvutil::utils
