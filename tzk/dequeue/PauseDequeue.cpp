/*
 * Runs pause packets on whichever manager is current at the time of the call, and registers that
 * static function with a manager's condition as its during-pause callback.
 */
#include "dequeue/PauseDequeue.hpp"

#include <mutex>
#include <stdexcept>

#include "common/Log.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

namespace {
constexpr char const* noManager = "PauseDequeue::dequeue requires an tzk to be active";
}  // namespace

bool PauseDequeue::dequeue(boost::optional<uint64_t> maximum) {
    DiagnosticLogger& logger = pauseDequeueLogger();
    TZK_LOG_SCOPE(logger);
    if (auto tzk = getCurrentDefaultTzk()) {
        boost::optional<size_t> limit;
        // An empty maximum stays an empty limit, which keeps it distinct from a maximum of 0.
        if (maximum) limit = static_cast<size_t>(*maximum);
        return tzk->dequeue(WhenToDequeue::DEQUEUE_AT_PAUSE, limit);
    }
    logRecord(logger, logLevel::misuse, noManager);
    throw std::logic_error(noManager);
}

void DefaultTzk::installPauseDequeue() {
    std::call_once(pauseDequeueOnce_,
                   [this] { ppeCondition_->setRunDuringPauseFunc(&PauseDequeue::dequeue); });
}

}  // namespace tzk
