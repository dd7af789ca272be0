#pragma once

#include <vector>

#include "nvutil/tracelogger/TraceLogger.hpp"

// Where the stand-in writes trace events: kept in memory, in order, for tests to read.
namespace nvutil::tracelogger::detail {

void storeTraceEvent(TraceEvent event);
std::vector<TraceEvent> storedTraceEvents();
void clearTraceEvents();

}  // namespace nvutil::tracelogger::detail
