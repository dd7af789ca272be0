#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"

namespace nvutil::cmddistributor::detail {

// Hands a reply to the requester whose address it is sent to; nothing when no requester has
// that address, or the reply is not the answer to a request.
void receiveRequesterReply(
    foundation::msg_svc::exchange::Routing const& routing,
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> const& reply);

}  // namespace nvutil::cmddistributor::detail
