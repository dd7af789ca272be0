/*
 * Turns dequeue modes and permission levels into fixed texts and writes them as named events on a
 * trace logger that the caller owns. The two trace functions call the text functions while
 * building their arguments, so the texts are made before the logger is entered, even if it then
 * writes nothing. The functions keep no state between calls.
 */
#include "common/TZKTraceLogger.hpp"

#include "foundation/core/diag/Terminate.hpp"

#include <cstdio>
#include <cstdlib>

#include "foundation/text/Utf.hpp"

namespace tzk {
namespace {

// A value outside its enumeration: a broken invariant. The process stops here.
[[noreturn]] void notPossible(char const* file, int line, char const* function) {
    // The position comes from the caller, so the report names the text function that met the bad
    // value, not this helper.
    foundation::core::diag::terminate("not possible", file, line, function);
}

}  // namespace

std::string whenToDequeueToString(
    nvutil::cmddistributor::WhenToDequeue::WhenToDequeue const& mode) {
    // There is no default case: a value such as 8 matches nothing and falls through to the
    // terminating call below the switch.
    switch (static_cast<uint32_t>(mode)) {
        case 0:
            return "unknown";
        case 1:
            return "ppe";
        case 2:
            return "pause";
        case 3:
            return "prompt";
        case 4:
            return "non-debug prompt";
        case 5:
            return "debug prompt";
        case 6:
            return "idle";
        case 7:
            return "bootstrap";
    }
    notPossible(__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

std::string permissionToString(uint32_t level) {
    switch (level) {
        case 0:
            return "bootstrap only";
        case 1:
            return "prewarm and bootstrap only";
        case 2:
            return "all";
    }
    // Being noreturn, this call lets the function end without a return value.
    notPossible(__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

nvutil::tracelogger::TraceLogger makeTzkTraceLogger(nvutil::contextmgr::WylID wylId,
                                                    uint64_t emId) {
    return nvutil::tracelogger::TraceLogger("TZK", wylId, emId);
}

nvutil::tracelogger::IIPTraceLogger makeIIPTraceLogger(nvutil::contextmgr::WylID wylId,
                                                       uint64_t emId) {
    return nvutil::tracelogger::IIPTraceLogger(wylId, emId);
}

void traceSetPermission(nvutil::tracelogger::TraceLogger& logger, uint32_t level) {
    // A level above 2 ends the process here, before any event is written.
    logger.writeLog("setPermission", {{"permission", permissionToString(level)}});
}

void traceDequeue(nvutil::tracelogger::TraceLogger& logger,
                  nvutil::cmddistributor::WhenToDequeue::WhenToDequeue const& mode,
                  std::u16string const& name) {
    // Mode 3 with the name u"jobs" gives "mode" as "prompt" and "namedQueue" as "jobs".
    logger.writeLog("dequeue", {{"mode", whenToDequeueToString(mode)},
                                {"namedQueue", foundation::text::utf16ToUtf8(name)}});
}

}  // namespace tzk
