#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <streambuf>

#include <boost/shared_ptr.hpp>

namespace tzk {

// Writes straight through to its target, but turns the stream's flush requests into at most
// one deferred flush per interval (100 ms), asked for one interval ahead: a packet that may
// flush sparingly does not send its output to the requester at every flush of the
// interpreter's stream. Destroying it flushes the target at once.
//
// Threads: interpreter thread only (writes and syncs); the deferred flush of the target runs
// where the scheduler puts it.
class NoFlushStreamBuffer : public std::basic_streambuf<char16_t> {
  public:
    using Clock = std::chrono::steady_clock;
    using Target = boost::shared_ptr<std::basic_streambuf<char16_t>>;
    using ClockFunction = std::function<Clock::time_point()>;
    // Asks for the target's pubsync no earlier than the deadline; false when there is nobody to
    // ask (no current queue manager). May throw (a flush queue that was terminated).
    using FlushScheduler = std::function<bool(Target const& target, Clock::time_point deadline)>;

    // Flushes through the current queue manager's timed flush, by the steady clock.
    explicit NoFlushStreamBuffer(Target target);
    NoFlushStreamBuffer(Target target, ClockFunction clock, FlushScheduler schedule);
    ~NoFlushStreamBuffer() override;
    NoFlushStreamBuffer(NoFlushStreamBuffer const&) = delete;
    NoFlushStreamBuffer& operator=(NoFlushStreamBuffer const&) = delete;

  protected:
    int_type overflow(int_type c) override;
    // Returns n whatever the target took.
    std::streamsize xsputn(char16_t const* s, std::streamsize n) override;
    // Never fails: schedules a flush when something was ever written and the last scheduled
    // one is at least an interval old.
    int sync() override;

  private:
    Target target_;                  // fixed at construction
    uint32_t const interval_ = 100;  // milliseconds; fixed
    ClockFunction const clock_;      // fixed at construction
    FlushScheduler const schedule_;  // fixed at construction
    Clock::time_point lastFlush_;    // interpreter thread only
    bool written_ = false;           // interpreter thread only; set by every write, never cleared
};

}  // namespace tzk
