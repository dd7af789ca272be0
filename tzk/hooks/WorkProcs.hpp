#pragma once

#include <chrono>
#include <functional>

namespace tzk::detail {

// The steady clock that a run of the work procedures measures its time budget with; tests give
// their own, an empty function puts the steady clock back. Interpreter thread only.
void setWorkProcClock(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace tzk::detail
