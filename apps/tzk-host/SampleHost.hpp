#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/shared_ptr.hpp>

#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/Requester.hpp"
#include "tzk/Tzk.hpp"

namespace tzkhost::sample {

// A maximum run time that arms no time-out.
inline constexpr std::chrono::milliseconds noTimeLimit{-1};

// Plays the host around the input-queue library: one runtime context whose interpreter thread
// waits at the prompt dequeue, and requesters on other threads that deliver packets as one
// client of the command distributor (a Requester), which receives the answers.
//
// Threads: the deliver and wait calls, cancel, interrupt and the queries are for any thread;
// the answers arrive on the threads that send them.
class SampleHost {
  public:
    // The answer to a request; never null.
    using Reply = nvutil::cmddistributor::Requester::Answer;

    // Throws what the library throws when it cannot make the context's queue manager (a bad
    // environment variable, say).
    explicit SampleHost(tzk::WylID context);
    ~SampleHost();
    SampleHost(SampleHost const&) = delete;
    SampleHost& operator=(SampleHost const&) = delete;

    tzk::Tzk& manager() { return *manager_; }
    // The interpreter's pending text of an incomplete block as the last answer sent from the
    // interpreter thread left it. The text itself belongs to that thread; this copy is for the
    // console's thread.
    std::u16string pendingText();

    // Delivers a typed command line as the command distributor does and returns its request
    // number; the answer arrives later (waitForReply).
    uint64_t deliverLine(std::u16string const& line);
    // Delivers a native task; a maximum run time of 0 or more arms its time-out.
    uint64_t deliverTask(std::function<boost::any()> task, std::chrono::milliseconds maxRunTime,
                         std::u16string const& source);
    // Delivers a function call with argument arrays.
    uint64_t deliverCall(nvutil::cmddistributor::FEvalIIP::Call call);
    // Delivers a native task for a pause (DEQUEUE_AT_PAUSE) or for the pending events
    // (DEQUEUE_AT_PPE): it runs while a command pauses, and a pending-events task also runs as
    // one user event when the interpreter is idle.
    uint64_t deliverEventTask(std::function<boost::any()> task, tzk::WhenToDequeue mode,
                              std::u16string const& source);
    // Cancels a request in the queue manager that holds it; the cancel status.
    int cancel(uint64_t request, bool ifRunning);
    // What the host does on Ctrl-C: raises the interpreter's pending interrupt, so that the
    // running command (or pause) ends with its interrupt error, and wakes a waiting pause. Any
    // thread.
    void interrupt();

    // Waits for the answer to a request and takes it: the host holds each answer only until
    // its requester takes it, so that one requester waits for a request, once.
    Reply waitForReply(uint64_t request);
    // How many answers the host holds now.
    size_t repliesHeld();
    // Waits until the interpreter thread is back at the prompt with nothing left to run.
    void waitUntilIdle();
    // Waits until a command has entered its pause(seconds).
    void waitUntilPausing();
    // Whether a command is in its pause(seconds) now.
    bool isPausing();

    static tzk::IDType idOf(uint64_t request) { return tzk::IDType(request, 1); }

  private:
    void interpreterLoop(std::promise<void>& ready);
    // One turn of the interpreter's prompt: runs what is queued, then waits a while when idle.
    // Interpreter thread only.
    void promptOnce();
    // The requester's answer handler.
    void onReply(uint64_t request, Reply const& reply);
    uint64_t deliver(boost::shared_ptr<nvutil::cmddistributor::IIP const> iip,
                     std::chrono::milliseconds maxRunTime,
                     tzk::WhenToDequeue mode = tzk::WhenToDequeue::DEQUEUE_AT_PROMPT,
                     std::u16string name = {});
    // The interpreter's pause(seconds): the command sleeps while queued pause work runs; Ctrl-C
    // ends it with the interrupt error.
    void pause(double seconds);

    // Function calls run with the library's function-call plugin, and the library's own requests
    // (deferred flushes, work procedures, message pumps) with its packaged-task plugin, as the
    // host's modules register them.
    nvutil::ScopedFactoryRegistration const functionCalls_;
    nvutil::ScopedFactoryRegistration const ownRequests_;
    tzk::WylID const context_;
    std::shared_ptr<tzk::Tzk> manager_;
    std::atomic<bool> stop_{false};
    // One delivery at a time: the requester numbers its requests 1, 2, ... in the order they
    // are delivered, so the number a packet's identifier is made of is its request's number.
    std::mutex delivering_;
    uint64_t nextRequest_ = 1;  // guarded by delivering_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, Reply> replies_;  // guarded by mutex_: answers not yet taken
    bool idle_ = false;                  // guarded by mutex_
    bool pausing_ = false;               // guarded by mutex_
    std::u16string pending_;             // guarded by mutex_
    std::thread interpreter_;
    std::atomic<std::thread::id> interpreterId_{};  // set by the interpreter thread as it starts
    // Last: its handler uses the members above, and it answers until the context has ended.
    nvutil::cmddistributor::Requester requester_;
};

}  // namespace tzkhost::sample
