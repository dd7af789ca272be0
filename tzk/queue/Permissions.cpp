// The permission to run of a queue manager.
#include <stdexcept>
#include <string>

#include "common/EventPublication.hpp"
#include "common/Log.hpp"
#include "common/TZKTraceLogger.hpp"
#include "nvutil/utils/TzkPermissionsToRunChangedEvent.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

void DefaultTzk::setPermissionLevel(PermissionToRun level) {
    DiagnosticLogger& logger = defaultTzkLogger();
    TZK_LOG_SCOPE(logger);
    logArguments(logger, logArg("size_t(mode)", static_cast<size_t>(level)));

    // Only the three levels exist; anything else would gate the dequeue on a level that no
    // filter knows.
    if (level > ALL) {
        logRecord(logger, logLevel::misuse,
                  "permission level out of range: ", static_cast<uint32_t>(level));
        throw std::invalid_argument("permission level must be 0, 1 or 2, not " +
                                    std::to_string(static_cast<uint32_t>(level)));
    }

    if (traceLogger_.getEnabled()) traceSetPermission(traceLogger_, level);

    PermissionToRun const previous = permissionLevel_.exchange(level);
    if (previous != level) {
        publishEvent<nvutil::utils::TzkPermissionsToRunChangedEvent>(*localEventMgr_, true,
                                                                     level == ALL);
    }
}

}  // namespace tzk
