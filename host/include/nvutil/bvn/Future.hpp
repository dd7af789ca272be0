#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <boost/variant.hpp>

#include "foundation/HostExport.hpp"
#include "nvutil/cmddistributor/CmdDistributor.hpp"
#include "nvutil/cmddistributor/CmdRequest.hpp"
#include "nvutil/cmddistributor/PromiseDelegate.hpp"
#include "nvutil/cmddistributor/RunOptions.hpp"
#include "nvutil/cmddistributor/RuntimeException.hpp"
#include "nvutil/vm/VirtualMachine.hpp"

namespace foundation::concurrent {

// What a future's task can be found by (the request that computes it, or nothing).
class TZKHOST_API TaskReference {
  public:
    virtual ~TaskReference();
};

template <class T>
class future;

// A shared future together with the reference of the task that fulfils it.
template <>
class future<void> {
  public:
    future(boost::shared_future<void> state, std::shared_ptr<TaskReference const> task)
        : state_(std::move(state)), task_(std::move(task)) {}

    void get() const { state_.get(); }
    void wait() const { state_.wait(); }
    bool is_ready() const { return state_.is_ready(); }
    boost::shared_future<void> const& getState() const { return state_; }
    TaskReference const& getTaskReference() const { return *task_; }

  private:
    boost::shared_future<void> state_;
    std::shared_ptr<TaskReference const> task_;
};

}  // namespace foundation::concurrent

namespace bvn {

using BVN = nvutil::vm::VirtualMachine;
using IDType = nvutil::cmddistributor::IDType;

namespace detail {

// The request submitted through a distributor.
class TZKHOST_API CmdDistributorTaskReference : public foundation::concurrent::TaskReference {
  public:
    CmdDistributorTaskReference(std::shared_ptr<nvutil::cmddistributor::CmdDistributor> distributor,
                                IDType id)
        : distributor_(std::move(distributor)), id_(id) {}
    IDType const& getID() const { return id_; }
    std::shared_ptr<nvutil::cmddistributor::CmdDistributor> const& getDistributor() const {
        return distributor_;
    }

  private:
    std::shared_ptr<nvutil::cmddistributor::CmdDistributor> distributor_;
    IDType id_;
};

// Nothing was submitted.
class TZKHOST_API NullCmdDistributorTaskReference : public foundation::concurrent::TaskReference {};

// A new request identifier, unique in the process; any thread.
TZKHOST_API IDType createID();

struct DistributorAndSinks {
    std::shared_ptr<nvutil::cmddistributor::CmdDistributor> distributor;
    nvutil::cmddistributor::CmdRequest::Sink outputSink;
    nvutil::cmddistributor::CmdRequest::Sink errorSink;
};

using Target = boost::variant<std::shared_ptr<BVN>, nvutil::contextmgr::WylID>;

// The distributor of a target and the sinks that a request for it writes to. A machine that is
// null and the undefined runtime context have no distributor; the stand-in gives no sinks.
TZKHOST_API DistributorAndSinks
getCmdDistributorAndSinks(Target const& target, nvutil::cmddistributor::RunOptions const& options);

}  // namespace detail

template <class T>
class Future;

template <>
class Future<void> : public foundation::concurrent::future<void> {
  public:
    using foundation::concurrent::future<void>::future;
};

}  // namespace bvn

namespace nvutil::cmddistributor {

// Registers a request and its promise with the distributor's tracking and sends it. The future
// is ready when the distributor hands the packet's result (or failure) to the promise.
// std::invalid_argument "request cannot be null." or "request must contain an IIP.".
inline boost::future<void> submitCmdRequest(CmdDistributor& distributor,
                                            boost::shared_ptr<CmdRequest> const& request,
                                            RunOptions&& options, IDType const& id) {
    if (!request) throw std::invalid_argument("request cannot be null.");
    auto iip = request->getIIP();
    if (!iip) throw std::invalid_argument("request must contain an IIP.");
    auto delegate = std::make_unique<PromiseDelegateT<void>>();
    boost::future<void> done = delegate->getFuture();
    auto const tracking =
        distributor.trackRequest(std::move(iip), std::move(delegate), options, id);
    distributor.sendRequest(id, std::move(options));
    return done;
}

// Submits work to run on the interpreter of the target as a "packaged_task" request. label names
// the submitting source. Without a distributor the future is already failed with
// RuntimeException "No CmdDistributor available" (status 2); nothing is thrown for that.
inline bvn::Future<void> submitAsyncTask(bvn::detail::Target const& target,
                                         boost::function<void()> work, RunOptions&& options,
                                         IDType id, std::string const& label) {
    auto found = bvn::detail::getCmdDistributorAndSinks(target, options);
    if (!found.distributor) {
        boost::promise<void> failed;
        failed.set_exception(boost::copy_exception(RuntimeException(
            inExecutionStatus{2}, "No CmdDistributor available", "", "", {}, {}, false, {})));
        return bvn::Future<void>(failed.get_future().share(),
                                 std::make_shared<bvn::detail::NullCmdDistributorTaskReference>());
    }
    auto request = boost::make_shared<FcnCmdRequest<void>>(found.outputSink, found.errorSink,
                                                           std::move(work), label);
    auto reference =
        std::make_shared<bvn::detail::CmdDistributorTaskReference>(found.distributor, id);
    boost::future<void> done =
        submitCmdRequest(*found.distributor, request, std::move(options), id);
    return bvn::Future<void>(done.share(), std::move(reference));
}

inline bvn::Future<void> submitAsyncTask(WylID target, boost::function<void()> work,
                                         RunOptions&& options, IDType id,
                                         std::string const& label) {
    return submitAsyncTask(bvn::detail::Target(target), std::move(work), std::move(options), id,
                           label);
}

inline bvn::Future<void> submitAsyncTask(std::shared_ptr<bvn::BVN> target,
                                         boost::function<void()> work, RunOptions&& options,
                                         IDType id, std::string const& label) {
    return submitAsyncTask(bvn::detail::Target(std::move(target)), std::move(work),
                           std::move(options), id, label);
}

}  // namespace nvutil::cmddistributor
