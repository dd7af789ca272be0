#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "foundation/HostExport.hpp"
#include "windows/Windows.hpp"

struct InterruptStateData;

namespace services::system_events {

// The condition of processing pending events: a thread waits on it for packets while the
// host's message loop keeps running; enqueuing notifies it.
class TZKHOST_API PpeCondition : private boost::noncopyable {
  public:
    // A handle whose signal ends a wait, with the callback to call with it.
    struct InputSource {
        HANDLE handle = nullptr;
        boost::function<void(HANDLE)> callback;
    };
    using RunDuringPauseFunc = bool (*)(boost::optional<uint64_t>);

    PpeCondition();
    virtual ~PpeCondition();

    virtual void notify() = 0;
    // Waits without a time limit; returns when notified or the source fired.
    virtual void wait(boost::optional<InputSource> const& source);
    virtual void dispatchPendingMessages() = 0;
    virtual void setRunDuringPauseFunc(RunDuringPauseFunc f);

    // Waits at most 'd'; true when woken before the time ran out.
    bool timed_wait(std::chrono::duration<double, std::milli> d,
                    boost::optional<InputSource> const& source = boost::none);

    RunDuringPauseFunc getRunDuringPauseFunc() const { return runDuringPause_; }

  protected:
    virtual bool timed_wait_impl(std::chrono::duration<double, std::milli>&& d,
                                 boost::optional<InputSource> const& source) = 0;
    std::shared_ptr<InterruptStateData> const& interruptStateData() const { return interrupts_; }

  private:
    std::shared_ptr<InterruptStateData> interrupts_;
    RunDuringPauseFunc runDuringPause_ = nullptr;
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
