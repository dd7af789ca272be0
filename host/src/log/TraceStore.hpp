#pragma once

#include <cstddef>
#include <vector>

#include "nvutil/tracelogger/TraceLogger.hpp"

// Where the stand-in writes trace events: kept in memory, in order, for tests and the sample
// host to read. With a window only the most recent events are kept, and the older ones counted.
namespace nvutil::tracelogger::detail {

void storeTraceEvent(TraceEvent event);
std::vector<TraceEvent> storedTraceEvents();
// At most 'events' events are kept from now on (0: every event).
void keepRecentTraceEvents(size_t events);
size_t droppedTraceEvents();
// Empties the store and its count of dropped events, and keeps every event again.
void clearTraceEvents();

}  // namespace nvutil::tracelogger::detail
