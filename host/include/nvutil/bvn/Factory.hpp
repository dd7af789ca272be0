#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"

namespace bvn {

// The virtual machine current on this thread, as its users see it.
class TZKHOST_API LocalBVN {
  public:
    explicit LocalBVN(boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr)
        : eventMgr_(std::move(eventMgr)) {}
    // The machine's own event manager: made with the machine's first request, the same one
    // for the machine's whole life.
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const& getEventMgr() const {
        return eventMgr_;
    }

  private:
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr_;
};

class TZKHOST_API Factory {
  public:
    // The machine current on this thread; empty outside every virtual-machine scope.
    static std::shared_ptr<LocalBVN> getCurrentLocalBVN();
};

}  // namespace bvn
