#include "queue/OrderedWorkQueue.hpp"

#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

#include "foundation/core/diag/ThreadName.hpp"

namespace foundation::quessar::common::threadutil {

namespace detail {

namespace {

// Lowers the in-flight push count however push is left.
struct InFlightPush {
    explicit InFlightPush(std::atomic<int32_t>& count) : count_(count) { ++count_; }
    ~InFlightPush() { --count_; }
    InFlightPush(InFlightPush const&) = delete;
    InFlightPush& operator=(InFlightPush const&) = delete;
    std::atomic<int32_t>& count_;
};

}  // namespace

OrderedWorkQueueImpl::OrderedWorkQueueImpl(std::string name)
    : name_(name.empty() ? std::string("OrderedWorkQ") : std::move(name)) {}

OrderedWorkQueueImpl::~OrderedWorkQueueImpl() {
    if (!worker_.joinable()) return;
    // The last owner may be the worker itself, leaving its loop: it cannot join itself.
    if (worker_.get_id() == boost::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void OrderedWorkQueueImpl::push(Task const& work) {
    InFlightPush const inFlight(pushesInFlight_);
    if (terminating_.load() != 0) throw std::runtime_error("OrderedWorkQueue already terminated");
    tasks_.push(work);
    boost::shared_ptr<OrderedWorkQueueImpl> self(weak_from_this());
    boost::call_once(startOnce_, [&self] { self->startThread(self); });
}

void OrderedWorkQueueImpl::startThread(boost::shared_ptr<OrderedWorkQueueImpl> self) {
    // The worker keeps its queue alive while it runs, and lets go of it when it ends: the thread
    // object keeps its function, so a pointer held there would keep the queue alive for ever.
    worker_ = boost::thread([self = std::move(self)]() mutable {
        boost::shared_ptr<OrderedWorkQueueImpl> const keep = std::move(self);
        keep->runWorker();
    });
}

void OrderedWorkQueueImpl::runWorker() {
    foundation::core::diag::setCurrentThreadName(name_.c_str());
    for (;;) {
        if (abort_.load() != 0) {
            // Whatever is still queued is destroyed without running.
            Task rest;
            while (tasks_.try_pop(rest)) rest.clear();
            return;
        }
        Task task;
        tasks_.pop(task);
        try {
            task();
        } catch (...) {
            // A failing (or empty) task does not stop the tasks after it.
        }
    }
}

void OrderedWorkQueueImpl::terminate(bool drain) {
    if (terminating_.exchange(1) != 0) {
        throw std::runtime_error("OrderedWorkQueue already being terminated");
    }
    while (pushesInFlight_.load() != 0) boost::this_thread::yield();
    // No push can start the worker from now on.
    boost::call_once(startOnce_, [] {});
    if (worker_.get_id() == boost::thread::id()) return;
    // The stop task goes straight onto the queue: push refuses everything from now on.
    tasks_.push([this] { abort_.store(1); });
    if (!drain) abort_.store(1);
    if (worker_.get_id() == boost::this_thread::get_id()) return;
    if (worker_.joinable()) worker_.join();
}

}  // namespace detail

std::unique_ptr<OrderedWorkQueue> OrderedWorkQueue::make(char const* name) {
    return std::make_unique<OrderedWorkQueue>(std::string(name != nullptr ? name : ""));
}

OrderedWorkQueue::OrderedWorkQueue(std::string name)
    : impl_(boost::make_shared<detail::OrderedWorkQueueImpl>(std::move(name))) {}

boost::future<void> OrderedWorkQueue::post(boost::function<void()> work) {
    if (work.empty()) throw std::logic_error("work must be executable");
    auto task = boost::make_shared<boost::packaged_task<void()>>(std::move(work));
    boost::future<void> done = task->get_future();
    impl_->push([task] { (*task)(); });
    return done;
}

void OrderedWorkQueue::terminate(bool drain) {
    impl_->terminate(drain);
}

}  // namespace foundation::quessar::common::threadutil
