#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"

namespace nvutil::cmddistributor::detail {

// The exchange name of the routing that the distributor gives the requests it sends.
inline constexpr char const* trackedExchangeName = "cmddistributor";

// Hands a reply sent to the distributor's exchange to the delegate of its request.
void receiveTrackedReply(
    foundation::msg_svc::exchange::Routing const& routing,
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> const& reply);

}  // namespace nvutil::cmddistributor::detail
