#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "nvutil/cmddistributor/Types.hpp"
#include "nvutil/tracelogger/IIPTraceLogger.hpp"
#include "nvutil/tracelogger/TraceLogger.hpp"
#include "tzk/Export.hpp"

// The queue manager's trace log: the trace logger "TZK" with its two events, "setPermission"
// and "dequeue", and the packet trace logger beside it.
namespace tzk {

// The trace texts of the dequeue modes: 0 "unknown", 1 "ppe", 2 "pause", 3 "prompt",
// 4 "non-debug prompt", 5 "debug prompt", 6 "idle", 7 "bootstrap". Any other value is a broken
// invariant: the process stops with "not possible".
std::string whenToDequeueToString(nvutil::cmddistributor::WhenToDequeue::WhenToDequeue const& mode);

// The trace texts of the permission levels: 0 "bootstrap only", 1 "prewarm and bootstrap only",
// 2 "all". Any other value is a broken invariant: the process stops with "not possible".
std::string permissionToString(uint32_t level);

template <class Permission>
requires std::is_enum_v<Permission> std::string permissionToString(Permission const& level) {
    return permissionToString(static_cast<uint32_t>(level));
}

// The trace logger "TZK" of the queue manager of a context, for its local event manager.
nvutil::tracelogger::TraceLogger makeTzkTraceLogger(nvutil::contextmgr::WylID wylId, uint64_t emId);
// The packet trace logger for the same pair.
nvutil::tracelogger::IIPTraceLogger makeIIPTraceLogger(nvutil::contextmgr::WylID wylId,
                                                       uint64_t emId);

// Writes "setPermission" with the member "permission" holding the level's text. Callers test
// getEnabled() first.
void traceSetPermission(nvutil::tracelogger::TraceLogger& logger, uint32_t level);

template <class Permission>
requires std::is_enum_v<Permission>
void traceSetPermission(nvutil::tracelogger::TraceLogger& logger, Permission const& level) {
    traceSetPermission(logger, static_cast<uint32_t>(level));
}

// Writes "dequeue" with the members "mode" (the mode's text) and "namedQueue" (the queue name
// in UTF-8, empty for a dequeue that is not by name). Callers test getEnabled() first.
void traceDequeue(nvutil::tracelogger::TraceLogger& logger,
                  nvutil::cmddistributor::WhenToDequeue::WhenToDequeue const& mode,
                  std::u16string const& name);

// Records a packet's status on the packet trace logger when there is one and it is enabled. A
// packet whose queue manager is gone has no trace logger (null): its record is skipped.
template <class Request>
void traceIIPStatus(nvutil::tracelogger::IIPTraceLogger const* logger, Request const& request,
                    nvutil::cmddistributor::IDType const& id,
                    nvutil::tracelogger::IIP::Status status) {
    if (logger != nullptr && logger->getEnabled()) logger->log(request, id, status);
}

}  // namespace tzk
