#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nvutil/tracelogger/TraceLogger.hpp"

namespace tzkhost::sample {

// One trace event as the sample host prints it: logger, event and members, then the meaning
// of a packet status number ("status 11 = result sent") or the number of a dequeue mode
// ("mode 7 = bootstrap").
std::string traceLine(nvutil::tracelogger::TraceEvent const& e);

// Prints the trace log under its heading: the events kept, after a line saying how many earlier
// ones were dropped, when any were.
void printTrace(std::vector<nvutil::tracelogger::TraceEvent> const& events, size_t dropped);

}  // namespace tzkhost::sample
