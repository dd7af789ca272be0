#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "tzk/Types.hpp"

namespace tzk::detail {

// Answers the requester of a packet that is dropped before any packet object exists: the
// Discarded event goes to the requester's event manager (null: a remote one named after the
// request's exchange) when it has subscribers, and the requester always gets a reply carrying
// that event, so that its deferred request ends.
void answerDiscarded(boost::shared_ptr<EventMgr> const& em,
                     foundation::msg_svc::exchange::Routing const& routing, IDType const& id);

}  // namespace tzk::detail
