// The distributor's tracking of submitted requests: each one's packet and delegate, until its
// answer arrives.
#include "cmddistributor/RequestTracking.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nvutil/cmddistributor/CmdDistributor.hpp"
#include "nvutil/cmddistributor/Distributor.hpp"
#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/PromiseDelegate.hpp"
#include "nvutil/cmddistributor/RunOptions.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace nvutil::cmddistributor {

namespace {

using foundation::msg_svc::exchange::Address;
using foundation::msg_svc::exchange::Reply;
using foundation::msg_svc::exchange::Routing;

// One request awaiting its answer. The packet is kept so that sendRequest can put it into the
// message later; the delegate is shared with the Tracking object that trackRequest returns.
struct Tracked {
    boost::shared_ptr<IIP const> iip;
    std::shared_ptr<PromiseDelegate> delegate;
};

// Threads: any thread tracks, sends and answers; everything is guarded by mutex.
struct Table {
    std::mutex mutex;
    // An entry lives from trackRequest until untrack takes it out, so its presence means that the
    // request still has no answer.
    std::unordered_map<IDType, Tracked> byId;
    // Leads from the number in a routing back to the request. sendRequest fills it, and
    // receiveTrackedReply takes the entry out when a reply comes.
    std::unordered_map<uint64_t, IDType> idByRequestNumber;
    uint64_t nextRequestNumber = 1;
};

// Allocated once and not deleted, so threads that still answer while the process exits find a live
// mutex and live maps.
Table& table() {
    static Table* t = new Table;
    return *t;
}

// The request numbers go on counting across a reset: a late reply to an earlier number then finds
// no entry, instead of reaching a newer request that was given the same number.
tzkhost::testing::ResetRegistration const resetTracking([] {
    std::lock_guard lock(table().mutex);
    table().byId.clear();
    table().idByRequestNumber.clear();
});

// Held by the submitter of a request. It shares ownership of the delegate, which therefore
// outlives its removal from the table and can still be told becomeReady when this object goes.
class Tracking final : public CmdDistributor::RequestTracking {
  public:
    explicit Tracking(std::shared_ptr<PromiseDelegate> delegate) : delegate_(std::move(delegate)) {}
    ~Tracking() override { delegate_->becomeReady(); }

  private:
    std::shared_ptr<PromiseDelegate> delegate_;
};

// Takes a request out of the tracking; its delegate, or null when it was answered already.
std::shared_ptr<PromiseDelegate> untrack(IDType const& id) {
    // Finding and erasing under one lock decides between competing answers: the first caller gets
    // the delegate, a later one gets null.
    std::lock_guard lock(table().mutex);
    auto it = table().byId.find(id);
    if (it == table().byId.end()) return nullptr;
    auto delegate = std::move(it->second.delegate);
    table().byId.erase(it);
    return delegate;
}

// Passes a reply on to the request's delegate, after untrack has released the mutex, so the
// delegate may call back into the distributor. A request that is no longer tracked is ignored.
void answer(IDType const& id, boost::shared_ptr<Reply const> const& reply) {
    auto delegate = untrack(id);
    if (!delegate) return;
    auto const iipReply = boost::dynamic_pointer_cast<IIPReply const>(reply);
    // A null reply, a reply of another type and an IIPReply without a result all end in the error
    // below, with status 2.
    if (iipReply && iipReply->getResult()) {
        // The reply is shared and const, so the delegate gets its own copy of the result.
        delegate->setResult(std::make_unique<IIPResult>(*iipReply->getResult()));
    } else {
        delegate->setError(std::make_exception_ptr(boost::enable_current_exception(
            RuntimeException(inExecutionStatus{2}, "The request was discarded before it ran.", "",
                             "", {}, {}, false, {}))));
    }
}

void fail(IDType const& id, std::exception_ptr error) {
    if (auto delegate = untrack(id)) delegate->setError(std::move(error));
}

}  // namespace

CmdDistributor::RequestTracking::~RequestTracking() = default;
PromiseDelegate::~PromiseDelegate() = default;
CmdRequest::~CmdRequest() = default;

std::unique_ptr<CmdDistributor::RequestTracking> CmdDistributor::trackRequest(
    boost::shared_ptr<IIP const> iip, std::unique_ptr<PromiseDelegate> delegate,
    RunOptions const& /*options*/, IDType const& id) {
    std::shared_ptr<PromiseDelegate> shared(std::move(delegate));
    {
        std::lock_guard lock(table().mutex);
        // Tracking the same id again replaces the earlier entry.
        table().byId[id] = Tracked{std::move(iip), shared};
    }
    return std::make_unique<Tracking>(std::move(shared));
}

// Sends a request that trackRequest has registered before; for an unknown id it returns after the
// first journal entry, and nothing is distributed.
void CmdDistributor::sendRequest(IDType const& id, RunOptions&& options) {
    tzkhost::testing::Journal::append([&] {
        return "cmddistributor send id=" + std::to_string(id.first) + ":" +
               std::to_string(id.second);
    });
    IIPEnqueueMessage::Fields fields;
    uint64_t requestNumber = 0;
    {
        std::lock_guard lock(table().mutex);
        auto it = table().byId.find(id);
        if (it == table().byId.end()) return;
        fields.iip = it->second.iip;
        requestNumber = table().nextRequestNumber++;
        // Recorded before the delivery, since a reply may come through the routing while
        // distribute is still running.
        table().idByRequestNumber[requestNumber] = id;
    }
    fields.id = id;
    fields.wylid = getWylID();
    fields.mode = options.getDequeueMode();
    fields.dynamicName = options.getName().value_or(std::u16string());
    Routing const routing(Address(detail::trackedExchangeName), requestNumber);
    // A delivery that throws is answered through the routing, like any request's.
    try {
        auto reply = detail::distribute(routing, IIPEnqueueMessage(std::move(fields)));
        // A null or deferred reply leaves the request tracked, to be answered later through
        // receiveTrackedReply.
        if (reply && !reply->isDeferred()) answer(id, reply);
    } catch (...) {
        // Does nothing if the request was already answered before the exception came.
        fail(id, std::current_exception());
    }
    tzkhost::testing::Journal::append([&] {
        return "cmddistributor sent id=" + std::to_string(id.first) + ":" +
               std::to_string(id.second);
    });
}

namespace detail {

void receiveTrackedReply(Routing const& routing, boost::shared_ptr<Reply const> const& reply) {
    if (std::string_view(routing.getAddress().getExchangeName()) != trackedExchangeName) return;
    IDType id;
    {
        std::lock_guard lock(table().mutex);
        auto it = table().idByRequestNumber.find(routing.getRequestNumber());
        if (it == table().idByRequestNumber.end()) return;
        id = it->second;
        table().idByRequestNumber.erase(it);
    }
    answer(id, reply);
}

}  // namespace detail

}  // namespace nvutil::cmddistributor
