#pragma once

// A queue manager served by an interpreter thread that dequeues at the prompt and waits on the
// pending-events condition when there is nothing to run, as a host's interpreter does. Replies
// reach the requester through the stand-in's reply observer; the stand-in's journal, reply and
// publication recording stay off, as in a real host.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <boost/any.hpp>

#include "nvutil/cmddistributor/IIPEnqueueMessage.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "queue/DefaultTzk.hpp"

namespace nvutil::vm {
class VirtualMachineScope;
}  // namespace nvutil::vm

namespace bench {

// Turns the stand-in's recording off and installs the reply counter.
void quietHost();

// Every reply sent counts here; a waiter asks for the count to reach a number. The waiter
// blocks on a word of the counter's own, as a future does on its state: no mutex and condition
// variable, whose reacquisition after a wake costs a system call that the baselines do not pay.
class ReplyCounter {
  public:
    static ReplyCounter& instance();
    uint64_t count() const { return count_.load(); }
    // Blocks until count() >= n. One waiter at a time.
    void waitFor(uint64_t n);
    void add();

  private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> target_{UINT64_MAX};  // the waiter's n while it waits
    std::atomic<uint32_t> wakes_{0};            // raised by each wake; the word waited on
};

// A delivered message of a native task with no time limit, for the prompt.
// Both take the task over.
nvutil::cmddistributor::IIPEnqueueMessage taskMessage(uint64_t request, tzk::WylID context,
                                                      boost::function<boost::any()>&& task);
void deliverTask(uint64_t request, tzk::WylID context, boost::function<boost::any()>&& task);
void deliverMessage(uint64_t request, nvutil::cmddistributor::IIPEnqueueMessage&& message);

class TzkHost {
  public:
    TzkHost();
    ~TzkHost();
    TzkHost(TzkHost const&) = delete;
    TzkHost& operator=(TzkHost const&) = delete;

    tzk::WylID context() const { return context_; }

  private:
    void interpreterLoop(std::promise<void>& ready);

    tzk::WylID const context_;
    std::shared_ptr<tzk::DefaultTzk> manager_;
    std::atomic<bool> stop_{false};
    std::thread interpreter_;
};

// A fresh context for the calling thread's own virtual machine.
tzk::WylID nextContext();

// A context on the calling thread, which is its interpreter thread: the caller queues packets
// and then dequeues them itself. Quiets the host.
class OwnContext {
  public:
    OwnContext();
    ~OwnContext();
    OwnContext(OwnContext const&) = delete;
    OwnContext& operator=(OwnContext const&) = delete;

    tzk::WylID context() const { return context_; }
    tzk::DefaultTzk& manager() const { return *manager_; }
    std::shared_ptr<tzk::DefaultTzk> const& managerPointer() const { return manager_; }
    // Dequeues at the prompt until the reply count reaches 'replies'.
    void runUntil(uint64_t replies);

  private:
    tzk::WylID const context_;
    std::unique_ptr<nvutil::vm::VirtualMachineScope> vm_;
    std::shared_ptr<tzk::DefaultTzk> manager_;
};

}  // namespace bench
