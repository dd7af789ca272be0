#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"

namespace foundation::msg_svc::eventmgr {
class BaseEvent;
}  // namespace foundation::msg_svc::eventmgr

namespace nvutil::cmddistributor {

// The answer to a delivered packet: its result, or the Discarded event of a packet that will
// not run.
class TZKHOST_API IIPReply : public foundation::msg_svc::exchange::Reply {
  public:
    explicit IIPReply(std::unique_ptr<IIPResult> result);
    explicit IIPReply(boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> event);
    ~IIPReply() override;

    // The result, null for a Discarded reply.
    boost::shared_ptr<IIPResult const> getResult() const { return result_; }
    // The Discarded event, empty for a result.
    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const& getEvent() const {
        return event_;
    }

  private:
    explicit IIPReply(boost::shared_ptr<IIPResult const> result);
    boost::shared_ptr<IIPResult const> result_;
    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> event_;
};

}  // namespace nvutil::cmddistributor
