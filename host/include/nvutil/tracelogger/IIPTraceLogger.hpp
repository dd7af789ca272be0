#pragma once

#include <cstdint>

#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/tracelogger/TraceLogger.hpp"

namespace nvutil::tracelogger {

namespace IIP {
// The moments of a packet's life that the packet trace records.
enum Status : uint32_t {
    Queued = 1,
    Started = 2,
    Suspended = 3,
    Resumed = 4,
    Requeued = 5,
    Reactivated = 6,
    Finished = 7,
    Discarded = 9,
    ResultSent = 11,
};
}  // namespace IIP

// The packet trace of a queue manager: one event "iip" per status of a packet, with the members
// "id" (the packet's identifier, "first:second" in decimal) and "status" (the status number).
// Written through the trace logger named "IIP", under the same switch as every trace logger.
class TZKHOST_API IIPTraceLogger : public TraceLogger {
  public:
    IIPTraceLogger(contextmgr::WylID wylId, uint64_t emId);

    // The request itself is not traced (its text may be typed input); any request type will do.
    template <class Request>
    void log(Request const& /*request*/, cmddistributor::IDType const& id,
             IIP::Status status) const {
        logStatus(id, status);
    }

    void logStatus(cmddistributor::IDType const& id, IIP::Status status) const;
};

}  // namespace nvutil::tracelogger
