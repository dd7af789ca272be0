#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace foundation::msg_svc::eventmgr {
class EventMgr;
}  // namespace foundation::msg_svc::eventmgr

namespace nvutil::eventmgr {

// The event manager of the client that the interpreter currently serves, when there is one
// (the stand-in's is set by a test control, see tzkhost/testing/ActiveEventMgr.hpp).
TZKHOST_API boost::optional<boost::shared_ptr<foundation::msg_svc::eventmgr::EventMgr>>
getActiveEventMgr();

}  // namespace nvutil::eventmgr
