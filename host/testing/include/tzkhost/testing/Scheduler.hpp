#pragma once

#include <chrono>

#include "foundation/HostExport.hpp"

// Test controls of the virtual machine's scheduler (getBvnScheduler). reset() turns the manual
// clock off.
namespace tzkhost::testing {

// With the manual clock on, timers count only when advanceSchedulerClock moves the clock; a
// timer that is due already (duration 0) still fires at once.
TZKHOST_API void setSchedulerManualClock(bool manual);
// Moves the manual clock and returns once every callback that became due has run.
TZKHOST_API void advanceSchedulerClock(std::chrono::milliseconds by);

}  // namespace tzkhost::testing
