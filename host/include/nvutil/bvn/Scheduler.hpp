#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/HostExport.hpp"

namespace bvn::scheduler {

class Scheduler;
struct SchedulerState;

// The registration of one timed callback. Destroying it (or disconnect) withdraws the callback;
// when the callback is running on the scheduler's thread at that moment, it waits until the
// callback has returned (unless it is called from that callback itself).
class TZKHOST_API Connection {
  public:
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    void disconnect();
    // Withdraws a callback that has not started yet, without waiting for one that runs now (for
    // owners whose callback refers to nothing they own).
    void disconnectWithoutWaiting();
    // Whether the callback is still waiting to fire.
    bool isPending() const;

  private:
    friend class Scheduler;
    Connection(std::weak_ptr<SchedulerState> state, uint64_t timer);
    std::weak_ptr<SchedulerState> state_;
    uint64_t timer_;
};

// The virtual machine's scheduler: one thread that fires named callbacks once their time has
// run. A timer counts only while it runs: stop pauses it and keeps the time left, resume
// continues it. Callbacks run on the scheduler's thread; an exception from one is dropped.
// Records "scheduler schedule <name> <ms>", "scheduler stop <name>", "scheduler resume <name>",
// "scheduler fire <name>" and "scheduler withdraw <name>" in the journal.
class TZKHOST_API Scheduler {
  public:
    using Callback = std::function<void()>;

    Scheduler();
    ~Scheduler();
    Scheduler(Scheduler const&) = delete;
    Scheduler& operator=(Scheduler const&) = delete;

    // The scheduler of the virtual machine; the same object for the whole process.
    static std::shared_ptr<Scheduler> getBvnScheduler();

    // Fires callback once after the duration (counting starts at once; a duration of 0 or less
    // fires as soon as the scheduler's thread gets to it).
    std::unique_ptr<Connection> schedule(std::string const& name, std::chrono::milliseconds after,
                                         Callback callback);
    // Continues counting the timers of that name; nothing for a timer that counts already.
    void resume(std::string const& name);
    // Stops counting the timers of that name, keeping the time they have left.
    void stop(std::string const& name);

    // Test controls: a manual clock advances only when told; advance moves it and returns once
    // every callback that became due has run.
    void setManualClock(bool manual);
    void advance(std::chrono::milliseconds by);

  private:
    std::shared_ptr<SchedulerState> state_;
};

}  // namespace bvn::scheduler
