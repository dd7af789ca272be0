#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/IIPCancelReply.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/Types.hpp"

namespace nvutil::cmddistributor {

namespace detail {
class RequesterReceiver;
}  // namespace detail

// A client of the interpreter, as the host's command distributor serves one: it delivers
// requests to the queue manager of their runtime context and receives the answer of each one
// under its own address on the message exchange. Every delivered request is answered at most
// once: with its result (IIPReply::getResult, whose error is set when the run failed or the
// request could not be delivered; a request running when its queue manager shuts down gets one
// with status 4), or with its Discarded event (IIPReply::getEvent) when it will not run
// (cancelled, superseded, its plugin type unknown or withdrawn, delivered after its queue
// manager shut down). The one request never answered is one still queued when its queue
// manager shuts down: the shutdown drops it without an answer.
//
// Threads: any thread delivers and cancels. The handler runs on the thread that sends the
// answer: the interpreter's for a result, the delivering thread's for a request refused at
// delivery, the cancelling or shutting-down thread's for a Discarded event; calls for different
// requests may run at once. The handler may deliver and cancel. Once the destructor has
// returned the handler is never called again: the destructor waits for the calls running on
// other threads, so the handler must not wait for the thread that destroys the requester.
// Answers that arrive after that are dropped.
class TZKHOST_API Requester {
  public:
    // The answer to a request; never null.
    using Answer = boost::shared_ptr<IIPReply const>;
    // Called with the number that deliver returned for the request, and its answer.
    using AnswerHandler = std::function<void(uint64_t requestNumber, Answer const& answer)>;

    // Receives the answers sent to address. std::invalid_argument when the address is empty,
    // is the command distributor's own ("cmddistributor"), or another requester has it, and
    // when the handler is empty.
    Requester(std::string address, AnswerHandler handler);
    // Stops receiving; see the class comment. Any thread, also from within the handler.
    ~Requester();
    Requester(Requester const&) = delete;
    Requester& operator=(Requester const&) = delete;

    std::string const& getAddress() const { return address_; }

    // Delivers the packet of the fields (fields.iip, for the queue manager of fields.wylid,
    // taken at the dequeue point fields.mode) and returns the request's number, which its answer
    // carries; numbers count from 1 per requester. fields.id identifies the packet for cancel:
    // the requester chooses it, one per request. A request that cannot be queued is answered
    // before deliver returns: one without a packet or for a context without a queue manager
    // with a result whose error says why; one of an unregistered plugin type or for a manager
    // that has shut down with its Discarded event. std::logic_error "no deliver function is
    // registered" when the input-queue library is not loaded; nothing is delivered then.
    uint64_t deliver(IIPEnqueueMessage::Fields fields);

    // Cancels the packet of identifier id in the queue manager that holds it: a queued packet
    // is taken out and its request answered with its Discarded event; a running one is
    // interrupted when cancelIfRunning (its request is answered when its run ends), else left
    // alone. The later commands of a typed line of several are left alone. The status says what
    // was done. std::logic_error "no cancel function is registered" when the input-queue library
    // is not loaded.
    IIPCancelReply::CancelStatus cancel(IDType const& id, bool cancelIfRunning) const;

  private:
    std::string const address_;                                  // fixed at construction
    std::shared_ptr<detail::RequesterReceiver> const receiver_;  // fixed at construction
    std::atomic<uint64_t> nextRequest_{1};                       // atomic, any thread
};

}  // namespace nvutil::cmddistributor
