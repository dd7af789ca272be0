#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/msg_svc/exchange/Routing.hpp"

namespace tzkhost::testing {

// A reply sent through the message exchange.
struct RecordedReply {
    foundation::msg_svc::exchange::Routing routing;
    boost::shared_ptr<foundation::msg_svc::exchange::Reply const> reply;
};

// Every reply sent through the message exchange while recording was on, in order. Recording is
// off at load, so that a long-running host keeps no reply, and on after reset(), as tests start.
TZKHOST_API std::vector<RecordedReply> sentReplies();
TZKHOST_API void setReplyRecording(bool on);
// Called with every reply and the routing it is sent on, after it is recorded, on the thread
// that sends it (the benchmarks count their answers this way). An empty function removes the
// observer.
using ReplyObserver =
    std::function<void(foundation::msg_svc::exchange::Routing const&,
                       boost::shared_ptr<foundation::msg_svc::exchange::Reply const> const&)>;
TZKHOST_API void setReplyObserver(ReplyObserver observer);
TZKHOST_API std::vector<RecordedReply> repliesTo(uint64_t requestNumber);

}  // namespace tzkhost::testing
