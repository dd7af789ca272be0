// Whether the debugger of a runtime context is active.
#include <atomic>

#include "common/Log.hpp"
#include "lxe/DebuggerActive.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

namespace {
// The host's predicate, installed through setIsDebuggerActivePtr; none at load.
std::atomic<bool (*)(WylID)> debuggerActivePredicate{nullptr};
}  // namespace

bool TzkQE::isDebuggerCurrentlyActive(WylID id) const {
    bool (*const predicate)(WylID) = debuggerActivePredicate.load();
    return predicate != nullptr && predicate(id);
}

void TzkQE::setIsDebuggerActivePtr(bool (*predicate)(WylID)) {
    debuggerActivePredicate.store(predicate);
}

bool DefaultTzk::isDebuggerCurrentlyActive(WylID packetWylID) const {
    logRecord(defaultTzkLogger(), logLevel::progress, "TZK's wylid is ", wylid_, " PI's wylid is ",
              packetWylID);
    // The context's own flag, when the host keeps one, answers for every packet of it.
    if (debuggerActive_) return debuggerActive_->load();
    return lxe::IsDebuggerCurrentlyActive(packetWylID);
}

}  // namespace tzk
