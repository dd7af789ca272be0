#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/msg_svc/exchange/Routing.hpp"

namespace tzkhost::testing {

// Every reply sent through the message exchange, in order.
struct RecordedReply {
    foundation::msg_svc::exchange::Routing routing;
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> reply;
};

TZKHOST_API std::vector<RecordedReply> sentReplies();
// Called with every reply after it is recorded, on the thread that sends it (the sample host
// answers its requesters this way). An empty function removes the observer.
TZKHOST_API void setReplyObserver(std::function<void(RecordedReply const&)> observer);
TZKHOST_API std::vector<RecordedReply> repliesTo(uint64_t requestNumber);

}  // namespace tzkhost::testing
