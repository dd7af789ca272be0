#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <tbb/concurrent_queue.h>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/once.hpp>
#include <boost/thread/thread.hpp>

namespace foundation::quessar::common::threadutil {

namespace detail {

// The queue of tasks and the one worker thread that runs them, one at a time, in the order of
// posting. The worker starts with the first push and holds a shared pointer to its queue, so a
// queue with a running worker lives until the worker ends.
//
// Threads: push from any thread; terminate from any thread, the worker included; the worker
// loop on the worker thread only. push and terminate meet only through the terminating flag and
// the in-flight push count: terminate waits until no push that passed its check is appending.
class OrderedWorkQueueImpl : public boost::enable_shared_from_this<OrderedWorkQueueImpl> {
  public:
    using Task = boost::function<void()>;

    // An empty name becomes "OrderedWorkQ".
    explicit OrderedWorkQueueImpl(std::string name);
    ~OrderedWorkQueueImpl();
    OrderedWorkQueueImpl(OrderedWorkQueueImpl const&) = delete;
    OrderedWorkQueueImpl& operator=(OrderedWorkQueueImpl const&) = delete;

    // Appends a task and starts the worker on the first push. std::runtime_error "OrderedWorkQueue
    // already terminated" once terminate has begun; boost::bad_weak_ptr for a queue that no shared
    // pointer owns.
    void push(Task const& work);
    // Ends the worker: with drain, after every task posted before; without, after the task it is
    // running. Waits for the worker unless called on it. std::runtime_error "OrderedWorkQueue
    // already being terminated" on the second call.
    void terminate(bool drain);

    std::string const& getName() const { return name_; }

  private:
    void startThread(boost::shared_ptr<OrderedWorkQueueImpl> self);
    void runWorker();

    std::atomic<uint8_t> terminating_{0};     // atomic, any thread
    std::atomic<uint8_t> abort_{0};           // atomic, any thread
    std::atomic<int32_t> pushesInFlight_{0};  // atomic, any thread
    // Unbounded (a new queue's capacity is the largest it allows). The standard allocator keeps
    // the queue's nodes visible to the thread checker.
    tbb::concurrent_bounded_queue<Task, std::allocator<Task>> tasks_;  // concurrent, any thread
    // Set once under startOnce_; read by terminate after it has spent startOnce_, and by the
    // destructor.
    boost::thread worker_;
    boost::once_flag startOnce_ = BOOST_ONCE_INIT;
    std::string const name_;  // fixed at construction
};

}  // namespace detail

// A named queue of work run one item at a time, in posting order, on its own worker thread.
// Dropping the handle without terminate leaves the worker waiting for work.
//
// Threads: post from any thread; terminate from any thread, once.
class OrderedWorkQueue {
  public:
    static std::unique_ptr<OrderedWorkQueue> make(char const* name);
    explicit OrderedWorkQueue(std::string name);

    // Queues the work; the future is ready when it has run (or holds what it threw). The future
    // may be dropped: the work runs all the same. std::logic_error "work must be executable" for
    // empty work; std::runtime_error "OrderedWorkQueue already terminated" after terminate.
    boost::future<void> post(boost::function<void()> work);
    void terminate(bool drain);

    std::string const& getName() const { return impl_->getName(); }

  private:
    boost::shared_ptr<detail::OrderedWorkQueueImpl> const impl_;  // fixed at construction
};

}  // namespace foundation::quessar::common::threadutil
