#pragma once

#include <cstdint>
#include <string>

#include "foundation/HostExport.hpp"
#include "foundation/json/Value.hpp"
#include "nvutil/contextmgr/WylID.hpp"

// The host's trace log: structured events (a name and a JSON object) written by named trace
// loggers, each made for a runtime context and an event-manager identifier. Tracing is off at
// start; while it is off nothing is written.
namespace nvutil::tracelogger {

// One written event, as the stand-in keeps it (see tzkhost/testing/Logging.hpp).
struct TraceEvent {
    std::string logger;
    contextmgr::WylID wylId;
    uint64_t emId = 0;
    std::string event;
    foundation::json::Object members;
};

// Process-wide switch of the trace log.
TZKHOST_API void setTraceEnabled(bool enabled);
TZKHOST_API bool isTraceEnabled();

class TZKHOST_API TraceLogger {
  public:
    TraceLogger(std::string name, contextmgr::WylID wylId, uint64_t emId);

    std::string const& getName() const { return name_; }
    contextmgr::WylID getWylID() const { return wylId_; }
    uint64_t getEmID() const { return emId_; }

    // Whether tracing is on; callers test it before they build an event.
    bool getEnabled() const;
    // Writes the event when tracing is on; does nothing otherwise.
    void writeLog(std::string const& event, foundation::json::Object const& members) const;

  private:
    std::string name_;
    contextmgr::WylID wylId_;
    uint64_t emId_;
};

}  // namespace nvutil::tracelogger
