#pragma once

#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace nvutil::eventmgr {

using foundation::msg_svc::eventmgr::EventMgr;

// A new local event manager, for the virtual machine bvnID when given.
TZKHOST_API boost::shared_ptr<EventMgr> createLocalEventMgr(
    boost::optional<nvutil::contextmgr::BvnID> bvnID = boost::none);

// A new event manager standing for a remote requester (endpoint names it, for diagnostics).
// A host's factory also takes the requester's virtual machine; the stand-in's remote event
// managers belong to none, so it takes the endpoint only (and delivery passes no BvnID).
TZKHOST_API boost::shared_ptr<EventMgr> createRemoteEventMgr(std::string endpoint = {});

}  // namespace nvutil::eventmgr
