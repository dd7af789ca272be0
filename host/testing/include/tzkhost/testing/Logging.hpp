#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/HostExport.hpp"
#include "nvutil/tracelogger/TraceLogger.hpp"

// Test controls of the diagnostic and trace logs. reset() (HostState.hpp) sets every level mask
// back to 0, removes the capture, empties the captured records and trace events, keeps every
// trace event again, and switches tracing off.
namespace tzkhost::testing {

// One diagnostic record as a sink received it.
struct LogRecord {
    std::string logger;  // the logger's name
    unsigned level = 0;
    std::string text;     // UTF-8
    unsigned indent = 0;  // the writing thread's indentation depth in that logger
};

// Sets the level mask of every logger of that name, including loggers made later.
TZKHOST_API void setLogLevelMask(std::string const& loggerName, uint32_t mask);

// Installs the capturing sink on the logging core (once; later calls do nothing).
TZKHOST_API void captureLogs();
// Every record captured so far, in the order the sink received them.
TZKHOST_API std::vector<LogRecord> capturedLogs();
// Those of one logger.
TZKHOST_API std::vector<LogRecord> capturedLogs(std::string const& loggerName);
TZKHOST_API void clearCapturedLogs();

// Switches the trace log on or off (off at start and after reset).
TZKHOST_API void setTraceEnabled(bool enabled);
// Every trace event written while tracing was on, in order; with a window, the most recent ones.
TZKHOST_API std::vector<nvutil::tracelogger::TraceEvent> traceEvents();
// Keeps only the last 'events' trace events from now on, dropping the oldest ones (0, as at start
// and after reset: every event is kept).
TZKHOST_API void keepRecentTraceEvents(size_t events);
// How many older trace events the window dropped since the reset.
TZKHOST_API size_t droppedTraceEvents();

}  // namespace tzkhost::testing
