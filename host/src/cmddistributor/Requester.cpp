// The requesters of the command distributor: the receivers of answers by address, and the
// delivery and cancellation of their requests.
#include "nvutil/cmddistributor/Requester.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

#include "cmddistributor/RequestTracking.hpp"
#include "cmddistributor/RequesterReplies.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"

namespace nvutil::cmddistributor {

namespace detail {

// The receiving end of one requester: its handler and the calls of it that are running.
//
// Threads: any thread calls the handler through enter and leave; the requester's destructor
// closes it. mutex_ guards running_ and closed_.
class RequesterReceiver {
  public:
    explicit RequesterReceiver(Requester::AnswerHandler handler) : handler_(std::move(handler)) {}

    // Counts a call about to run; false once closed.
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++running_;
        return true;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        done_.notify_all();
    }
    // No call starts after this; waits until only the calling thread's own calls run.
    void close(int ownCalls) {
        std::unique_lock lock(mutex_);
        closed_ = true;
        done_.wait(lock, [&] { return running_ == ownCalls; });
    }

    Requester::AnswerHandler const handler_;  // fixed at construction

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int running_ = 0;      // guarded by mutex_
    bool closed_ = false;  // guarded by mutex_
};

}  // namespace detail

namespace {

using detail::RequesterReceiver;
using foundation::msg_svc::exchange::Address;
using foundation::msg_svc::exchange::Reply;
using foundation::msg_svc::exchange::Routing;

// Threads: any thread registers, unregisters and answers. A reply reaches the map only while
// some requester is registered: one is registered before it delivers, so a reply to its request
// finds the count raised.
struct Receivers {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<RequesterReceiver>> byAddress;  // guarded
    std::atomic<std::size_t> registered{0};  // atomic, any thread: byAddress's size, set with it
};

Receivers& receivers() {
    static Receivers* r = new Receivers;
    return *r;
}

// The handler calls running on this thread, innermost first: a handler may deliver, and a
// request refused at delivery is answered there and then, so calls nest.
struct RunningCall {
    RequesterReceiver const* receiver;
    RunningCall const* outer;
};
thread_local RunningCall const* runningCalls = nullptr;

int ownCallsOf(RequesterReceiver const* receiver) {
    int n = 0;
    for (RunningCall const* c = runningCalls; c; c = c->outer) n += c->receiver == receiver;
    return n;
}

// Runs the handler of the requester at the routing's address, unless it has gone.
void answer(Routing const& routing, boost::shared_ptr<Reply const> const& reply) {
    std::shared_ptr<RequesterReceiver> receiver;
    {
        std::lock_guard lock(receivers().mutex);
        auto it = receivers().byAddress.find(routing.getAddress().getExchangeName());
        if (it == receivers().byAddress.end() || !it->second->enter()) return;
        receiver = it->second;
    }
    RunningCall const call{receiver.get(), runningCalls};
    runningCalls = &call;
    struct Leave {
        RequesterReceiver& receiver;
        RunningCall const* outer;
        ~Leave() {
            runningCalls = outer;
            receiver.leave();
        }
    } const leave{*receiver, call.outer};
    if (auto const answer = boost::dynamic_pointer_cast<IIPReply const>(reply))
        receiver->handler_(routing.getRequestNumber(), answer);
}

}  // namespace

Requester::Requester(std::string address, AnswerHandler handler)
    : address_(std::move(address)),
      receiver_(std::make_shared<RequesterReceiver>(std::move(handler))) {
    if (address_.empty()) throw std::invalid_argument("a requester needs an address");
    if (address_ == detail::trackedExchangeName) {
        throw std::invalid_argument("the address \"" + address_ +
                                    "\" is the command distributor's own");
    }
    if (!receiver_->handler_) throw std::invalid_argument("a requester needs an answer handler");
    std::lock_guard lock(receivers().mutex);
    if (!receivers().byAddress.emplace(address_, receiver_).second) {
        throw std::invalid_argument("the address \"" + address_ + "\" has a requester already");
    }
    receivers().registered.store(receivers().byAddress.size());
}

Requester::~Requester() {
    {
        std::lock_guard lock(receivers().mutex);
        receivers().byAddress.erase(address_);
        receivers().registered.store(receivers().byAddress.size());
    }
    receiver_->close(ownCallsOf(receiver_.get()));
}

uint64_t Requester::deliver(IIPEnqueueMessage::Fields fields) {
    uint64_t const request = nextRequest_++;
    Routing const routing(Address(address_), request);
    auto const reply = detail::distribute(routing, IIPEnqueueMessage(std::move(fields)));
    // The queue answers later through the exchange; an answer given at once goes the same way.
    if (reply && !reply->isDeferred()) answer(routing, reply);
    return request;
}

IIPCancelReply::CancelStatus Requester::cancel(IDType const& id, bool cancelIfRunning) const {
    CancelFuncPtr const cancel = detail::getCancelFuncPtr();
    if (!cancel) throw std::logic_error("no cancel function is registered");
    auto const reply = cancel(id, cancelIfRunning);
    bool const isStatus = reply && reply->payloadType() == typeid(IIPCancelReply).name();
    auto const status = isStatus ? reply->payloadAs<IIPCancelReply>() : nullptr;
    return status ? status->getStatus() : IIPCancelReply::NOT_FOUND;
}

namespace detail {

void receiveRequesterReply(Routing const& routing, boost::shared_ptr<Reply const> const& reply) {
    if (receivers().registered.load() != 0) answer(routing, reply);
}

}  // namespace detail

}  // namespace nvutil::cmddistributor
