#pragma once

#include <cstdint>
#include <vector>

#include "foundation/msg_svc/exchange/Routing.hpp"

namespace tzkhost::testing {

// Every reply sent through the message exchange, in order.
struct RecordedReply {
    foundation::msg_svc::exchange::Routing routing;
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> reply;
};

TZKHOST_API std::vector<RecordedReply> sentReplies();
TZKHOST_API std::vector<RecordedReply> repliesTo(uint64_t requestNumber);

}  // namespace tzkhost::testing
