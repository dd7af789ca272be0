#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"

namespace nvutil::vm {
class VirtualMachine;
}  // namespace nvutil::vm

namespace bvn {

// The virtual machine current on this thread, as its users see it.
class TZKHOST_API LocalBVN {
  public:
    explicit LocalBVN(boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr,
                      std::shared_ptr<nvutil::vm::VirtualMachine> machine = {})
        : eventMgr_(std::move(eventMgr)), machine_(std::move(machine)) {}
    // The machine's own event manager: made with the machine's first request, the same one
    // for the machine's whole life.
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> const& getEventMgr() const {
        return eventMgr_;
    }
    // The machine itself, as a target of requests submitted through the command distributor.
    std::shared_ptr<nvutil::vm::VirtualMachine> const& getMachine() const { return machine_; }

  private:
    boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> eventMgr_;
    std::shared_ptr<nvutil::vm::VirtualMachine> machine_;
};

class TZKHOST_API Factory {
  public:
    // The machine current on this thread; empty outside every virtual-machine scope.
    static std::shared_ptr<LocalBVN> getCurrentLocalBVN();
};

}  // namespace bvn
