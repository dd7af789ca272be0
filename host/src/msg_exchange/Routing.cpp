#include "foundation/msg_svc/exchange/Routing.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "cmddistributor/RequestTracking.hpp"
#include "cmddistributor/RequesterReplies.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace foundation::msg_svc::exchange {

namespace {

using Observer = tzkhost::testing::ReplyObserver;

// What the test controls ask of every reply sent. A host that neither records nor observes pays
// one atomic read per reply: the flags are asked again under the mutex, and the observer is
// shared, so a reply sent while another is set or removed calls one of them, whole.
//
// Threads: any thread sends, records and sets.
struct Recorded {
    std::mutex mutex;
    std::vector<tzkhost::testing::RecordedReply> replies;  // guarded by mutex
    bool recording = false;                                // guarded by mutex
    std::shared_ptr<Observer const> observer;              // guarded by mutex
    // Whether recording is on or an observer is set; written with them under mutex.
    std::atomic<bool> asked{false};  // atomic, any thread
};
// Created on first use and never deleted, so it is there for initializers in other files and for
// replies sent during static destruction.
Recorded& recorded() {
    static Recorded* r = new Recorded;
    return *r;
}

// Caller holds r.mutex.
void setRecording(Recorded& r, bool on) {
    r.recording = on;
    r.asked.store(r.recording || r.observer);
}

// Caller holds r.mutex.
void setObserver(Recorded& r, std::shared_ptr<Observer const> observer) {
    r.observer = std::move(observer);
    r.asked.store(r.recording || r.observer);
}

tzkhost::testing::ResetRegistration const resetReplies([] {
    auto& r = recorded();
    std::lock_guard lock(r.mutex);
    r.replies.clear();
    setObserver(r, nullptr);
    setRecording(r, true);
});

// Keeps the reply when recording is on and shows it to the observer.
void recordAndObserve(Routing const& routing, boost::shared_ptr<Reply const> const& reply) {
    auto& r = recorded();
    if (!r.asked.load()) return;
    std::shared_ptr<Observer const> observer;  // called outside the mutex
    {
        std::lock_guard lock(r.mutex);
        if (r.recording) r.replies.push_back({routing, reply});
        observer = r.observer;
    }
    if (observer) (*observer)(routing, reply);
}

}  // namespace

class ReplyFactory {
  public:
    static boost::shared_ptr<Reply const> make(bool deferred, boost::shared_ptr<void const> p,
                                               char const* type) {
        return boost::shared_ptr<Reply const>(new Reply(deferred, std::move(p), type));
    }
};

Reply::~Reply() = default;

boost::shared_ptr<Reply const> Reply::deferredReply() {
    // Every caller shares this one immutable object. The language makes its first construction
    // safe against racing threads.
    static boost::shared_ptr<Reply const> const deferred = ReplyFactory::make(true, {}, "");
    return deferred;
}

boost::shared_ptr<Reply const> makeReply(boost::shared_ptr<void const> payload,
                                         char const* payloadType) {
    return ReplyFactory::make(false, std::move(payload), payloadType);
}

void sendReply(Routing const& routing, boost::shared_ptr<Reply const> reply) {
    recordAndObserve(routing, reply);
    tzkhost::testing::Journal::append(
        [&] { return "reply request=" + std::to_string(routing.getRequestNumber()); });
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

void setReplyObserver(ReplyObserver observer) {
    auto& r = foundation::msg_svc::exchange::recorded();
    auto shared =
        observer
            ? std::make_shared<foundation::msg_svc::exchange::Observer const>(std::move(observer))
            : nullptr;
    std::lock_guard lock(r.mutex);
    foundation::msg_svc::exchange::setObserver(r, std::move(shared));
}

void setReplyRecording(bool on) {
    auto& r = foundation::msg_svc::exchange::recorded();
    std::lock_guard lock(r.mutex);
    foundation::msg_svc::exchange::setRecording(r, on);
    if (!on) r.replies.clear();
}

std::vector<RecordedReply> repliesTo(uint64_t requestNumber) {
    std::vector<RecordedReply> out;
    // sentReplies locks and returns a copy, so this loop runs unlocked on a snapshot. The matches
    // keep their recorded order, and a request without replies gives an empty list.
    for (auto const& r : sentReplies())
        if (r.routing.getRequestNumber() == requestNumber) out.push_back(r);
    return out;
}

}  // namespace tzkhost::testing
