#include "nvutil/cmddistributor/Distributor.hpp"

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "foundation/msg_svc/exchange/Routing.hpp"
#include "nvutil/cmddistributor/IIP.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {
namespace {

std::atomic<DeliverFuncPtr> deliverFn{nullptr};
std::atomic<CancelFuncPtr> cancelFn{nullptr};
std::atomic<RunNowFuncPtr> runNowFn{nullptr};
std::atomic<IsRunNowThreadFuncPtr> isRunNowThreadFn{nullptr};

}  // namespace

IIP::~IIP() = default;

std::string IIP::toString() const {
    std::ostringstream text;
    write(text);
    return text.str();
}

void setDeliverFuncPtr(DeliverFuncPtr f) {
    deliverFn = f;
    tzkhost::testing::Journal::append("cmddistributor setDeliverFuncPtr");
}
void setCancelFuncPtr(CancelFuncPtr f) {
    cancelFn = f;
    tzkhost::testing::Journal::append("cmddistributor setCancelFuncPtr");
}
void setRunNowFuncPtr(RunNowFuncPtr f) {
    runNowFn = f;
    tzkhost::testing::Journal::append("cmddistributor setRunNowFuncPtr");
}
void setIsRunNowThreadFuncPtr(IsRunNowThreadFuncPtr f) {
    isRunNowThreadFn = f;
    tzkhost::testing::Journal::append("cmddistributor setIsRunNowThreadFuncPtr");
}

namespace detail {
DeliverFuncPtr getDeliverFuncPtr() {
    return deliverFn;
}
CancelFuncPtr getCancelFuncPtr() {
    return cancelFn;
}
RunNowFuncPtr getRunNowFuncPtr() {
    return runNowFn;
}
IsRunNowThreadFuncPtr getIsRunNowThreadFuncPtr() {
    return isRunNowThreadFn;
}

boost::shared_ptr<foundation::msg_svc::exchange::Reply const> distribute(
    foundation::msg_svc::exchange::Routing const& routing, IIPEnqueueMessage&& message) {
    // Read once, so the check and the call see the same function even if another thread replaces
    // it meanwhile.
    DeliverFuncPtr const deliver = deliverFn;
    if (!deliver) throw std::logic_error("no deliver function is registered");
    // Taken before the move below, because the failure reply needs the id when the message may
    // already be gone.
    IDType const id = message.getID();
    std::string error;
    try {
        return deliver(routing, std::move(message));
    } catch (std::exception const& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    tzkhost::testing::Journal::append([&] { return "cmddistributor delivery failed: " + error; });
    RuntimeException failure(inExecutionStatus{2}, error, "", "", {}, {}, false, {});
    // The requester learns of the failure through the routing; the direct caller gets a null
    // pointer.
    foundation::msg_svc::exchange::sendReply(
        routing,
        boost::make_shared<IIPReply const>(std::make_unique<IIPResult>(id, std::move(failure))));
    return {};
}
}  // namespace detail

}  // namespace nvutil::cmddistributor
