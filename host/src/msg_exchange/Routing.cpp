#include "foundation/msg_svc/exchange/Routing.hpp"

#include <mutex>

#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace foundation::msg_svc::exchange {

namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<tzkhost::testing::RecordedReply> replies;
};
Recorded& recorded() {
    static Recorded* r = new Recorded;
    return *r;
}

tzkhost::testing::ResetRegistration const resetReplies([] {
    std::lock_guard lock(recorded().mutex);
    recorded().replies.clear();
});

}  // namespace

class ReplyFactory {
public:
    static boost::shared_ptr<Reply const> make(bool deferred, boost::shared_ptr<void const> p,
                                               std::string type) {
        return boost::shared_ptr<Reply const>(new Reply(deferred, std::move(p), std::move(type)));
    }
};

Reply::~Reply() = default;

boost::shared_ptr<Reply const> Reply::deferredReply() {
    static boost::shared_ptr<Reply const> const deferred = ReplyFactory::make(true, {}, "");
    return deferred;
}

boost::shared_ptr<Reply const> makeReply(boost::shared_ptr<void const> payload,
                                         std::string payloadType) {
    return ReplyFactory::make(false, std::move(payload), std::move(payloadType));
}

void sendReply(Routing const& routing, boost::shared_ptr<Reply const> reply) {
    {
        std::lock_guard lock(recorded().mutex);
        recorded().replies.push_back({routing, reply});
    }
    tzkhost::testing::Journal::append("reply request=" + std::to_string(routing.getRequestNumber()));
}

}  // namespace foundation::msg_svc::exchange

namespace tzkhost::testing {

std::vector<RecordedReply> sentReplies() {
    auto& r = foundation::msg_svc::exchange::recorded();
    std::lock_guard lock(r.mutex);
    return r.replies;
}

std::vector<RecordedReply> repliesTo(uint64_t requestNumber) {
    std::vector<RecordedReply> out;
    for (auto const& r : sentReplies())
        if (r.routing.getRequestNumber() == requestNumber) out.push_back(r);
    return out;
}

}  // namespace tzkhost::testing
