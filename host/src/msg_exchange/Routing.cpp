#include "foundation/msg_svc/exchange/Routing.hpp"

#include <mutex>

#include "cmddistributor/RequestTracking.hpp"
#include "cmddistributor/RequesterReplies.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace foundation::msg_svc::exchange {

namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<tzkhost::testing::RecordedReply> replies;                  // guarded by mutex
    std::function<void(tzkhost::testing::RecordedReply const&)> observer;  // guarded by mutex
    bool recording = false;                                                // guarded by mutex
};
Recorded& recorded() {
    static Recorded* r = new Recorded;
    return *r;
}

tzkhost::testing::ResetRegistration const resetReplies([] {
    std::lock_guard lock(recorded().mutex);
    recorded().replies.clear();
    recorded().observer = nullptr;
    recorded().recording = true;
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
    std::function<void(tzkhost::testing::RecordedReply const&)> observer;
    tzkhost::testing::RecordedReply const record{routing, reply};
    {
        std::lock_guard lock(recorded().mutex);
        if (recorded().recording) recorded().replies.push_back(record);
        observer = recorded().observer;
    }
    tzkhost::testing::Journal::append(
        [&] { return "reply request=" + std::to_string(routing.getRequestNumber()); });
    if (observer) observer(record);
    nvutil::cmddistributor::detail::receiveTrackedReply(routing, reply);
    nvutil::cmddistributor::detail::receiveRequesterReply(routing, reply);
}

}  // namespace foundation::msg_svc::exchange

namespace tzkhost::testing {

std::vector<RecordedReply> sentReplies() {
    auto& r = foundation::msg_svc::exchange::recorded();
    std::lock_guard lock(r.mutex);
    return r.replies;
}

void setReplyObserver(std::function<void(RecordedReply const&)> observer) {
    auto& r = foundation::msg_svc::exchange::recorded();
    std::lock_guard lock(r.mutex);
    r.observer = std::move(observer);
}

void setReplyRecording(bool on) {
    auto& r = foundation::msg_svc::exchange::recorded();
    std::lock_guard lock(r.mutex);
    r.recording = on;
    if (!on) r.replies.clear();
}

std::vector<RecordedReply> repliesTo(uint64_t requestNumber) {
    std::vector<RecordedReply> out;
    for (auto const& r : sentReplies())
        if (r.routing.getRequestNumber() == requestNumber) out.push_back(r);
    return out;
}

}  // namespace tzkhost::testing
