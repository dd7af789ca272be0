#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "foundation/HostExport.hpp"
#include "windows/Windows.hpp"

struct InterruptStateData;

namespace services::system_events {

// The condition of processing pending events: a thread waits on it for packets while the
// host's message loop keeps running; enqueuing notifies it.
//
// Threads: notify from any thread; the waits and sleeps on the thread that processes pending
// events. The run-during-pause function and the sleep deadline are atomic, any thread.
class TZKHOST_API PpeCondition : private boost::noncopyable {
  public:
    // A handle whose signal ends a wait, with the callback to call with it.
    struct InputSource {
        HANDLE handle = nullptr;
        boost::function<void(HANDLE)> callback;
    };
    using RunDuringPauseFunc = bool (*)(boost::optional<uint64_t>);
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // What a sleep is given besides its duration: the source to wait on too, and a predicate
    // that ends the sleep early once it is true (tested before every wait).
    struct SleepOptions {
        boost::optional<InputSource> source;
        std::function<bool()> until;
    };

    PpeCondition();
    virtual ~PpeCondition();

    virtual void notify() = 0;
    // Waits without a time limit; returns when notified or the source fired.
    virtual void wait(boost::optional<InputSource> const& source);
    virtual void dispatchPendingMessages() = 0;
    // The work that a sleep runs each time it is woken (the pause packets of the queue).
    virtual void setRunDuringPauseFunc(RunDuringPauseFunc f);

    // Waits at most 'd'; true when woken before the time ran out.
    bool timed_wait(Milliseconds d, boost::optional<InputSource> const& source = boost::none);

    // Sleeps for 'd', running the pause work at its start, whenever it is woken, and again before
    // each wait while the pause work says more is queued. For the duration of the sleep the
    // deadline (steady-clock now plus d) is recorded, or none when d is not finite or too large
    // for the clock; the deadline recorded before is back when the sleep returns or throws. Not a
    // number, 0 or less returns at once.
    template <class Rep, class Period>
    void sleep(std::chrono::duration<Rep, Period> d,
               boost::optional<InputSource> const& source = boost::none,
               std::function<bool()> until = {}) {
        Milliseconds const ms = std::chrono::duration_cast<Milliseconds>(d);
        SleepDeadline const recorded(*this, ms);
        sleep_impl(ms, SleepOptions{source, std::move(until)});
    }
    // The time left until the deadline of the sleep under way (0 once it has passed); none
    // when no sleep with a deadline is under way.
    boost::optional<Milliseconds> getRemainingSleepDuration() const;

    RunDuringPauseFunc getRunDuringPauseFunc() const { return runDuringPause_.load(); }

  protected:
    virtual bool timed_wait_impl(Milliseconds&& d, boost::optional<InputSource> const& source) = 0;
    std::shared_ptr<InterruptStateData> const& interruptStateData() const { return interrupts_; }

  private:
    // Records the deadline of a sleep for its lifetime and puts the earlier one back.
    class TZKHOST_API SleepDeadline {
      public:
        SleepDeadline(PpeCondition& condition, Milliseconds d);
        ~SleepDeadline();
        SleepDeadline(SleepDeadline const&) = delete;
        SleepDeadline& operator=(SleepDeadline const&) = delete;

      private:
        PpeCondition& condition_;
        int64_t const previous_;
    };

    // Waits on the condition until the time is up or 'until' holds, and runs the extra work
    // before the first wait, after every wait that was woken, and in place of a wait while the
    // work last run says more is queued.
    virtual void sleep_impl(Milliseconds d, SleepOptions const& options);
    // Runs the pause work given to setRunDuringPauseFunc, when there is one; whether admitted
    // work is still queued (the pause work's answer; false without pause work).
    virtual bool additionalWorkDuringSleep(SleepOptions const& options);

    std::shared_ptr<InterruptStateData> interrupts_;           // fixed at construction
    std::atomic<RunDuringPauseFunc> runDuringPause_{nullptr};  // atomic, any thread
    // Steady-clock nanoseconds of the sleep's deadline, or noDeadline. Atomic, any thread.
    std::atomic<int64_t> sleepDeadline_;
};

// A hook through which the host has pending-events packets run.
class TZKHOST_API PpeDispatchHook : private boost::noncopyable {
  public:
    virtual ~PpeDispatchHook();
    virtual bool dispatchAll() = 0;
    virtual bool dispatchOne() = 0;
};

using DequeueWithNameOnCurrentTzkFcn = void (*)(std::u16string, std::function<bool()>);

namespace friendAccess {
TZKHOST_API void setDequeueWithNameOnCurrentTzk(DequeueWithNameOnCurrentTzkFcn f);
}  // namespace friendAccess

namespace detail {
TZKHOST_API DequeueWithNameOnCurrentTzkFcn getDequeueWithNameOnCurrentTzk();
}  // namespace detail

}  // namespace services::system_events
