#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::eventmgr {
class EventMgr;
}  // namespace foundation::msg_svc::eventmgr

namespace tzkhost::testing {

// Makes em the host's active event manager; an empty pointer means none (the default).
TZKHOST_API void setActiveEventMgr(boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr> em);

}  // namespace tzkhost::testing
