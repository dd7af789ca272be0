#pragma once

#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"

namespace foundation::msg_svc::eventmgr {
class BaseEvent;
}  // namespace foundation::msg_svc::eventmgr

namespace nvutil::cmddistributor {

// The answer to a delivered packet: its result, or the Discarded event of a packet that will
// not run. A result is owned by the reply itself, so that answering makes no separate count for
// it: the pointers to it share the reply's, and a reply is always made shared (make_shared).
class TZKHOST_API IIPReply : public foundation::msg_svc::exchange::Reply,
                             public boost::enable_shared_from_this<IIPReply> {
  public:
    explicit IIPReply(std::unique_ptr<IIPResult> result);
    explicit IIPReply(boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> event);
    ~IIPReply() override;

    // The result, null for a Discarded reply; it keeps the reply alive.
    boost::shared_ptr<IIPResult const> getResult() const;
    // The Discarded event, empty for a result.
    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const& getEvent() const {
        return event_;
    }
    // The result or the event.
    boost::shared_ptr<void const> payload() const override;

  private:
    std::unique_ptr<IIPResult const> const result_;
    boost::shared_ptr<foundation::msg_svc::eventmgr::BaseEvent const> const event_;
};

}  // namespace nvutil::cmddistributor
