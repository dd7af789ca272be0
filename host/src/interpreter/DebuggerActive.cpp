/*
 * Keeps one shared atomic flag per id that tells whether its debugger is active.
 */
#include "lxe/DebuggerActive.hpp"

#include "interpreter/State.hpp"

namespace lxe {

// An id without a flag counts as inactive, and asking does not create one.
bool IsDebuggerCurrentlyActive(nvutil::contextmgr::WylID id) {
    auto& s = interpreter::detail::state();
    std::lock_guard lock(s.mutex);
    auto it = s.debuggerActive.find(id.value);
    return it != s.debuggerActive.end() && it->second->load();
}

namespace detail {

// Creates the flag as false at the first request and returns the same one later, so holders can
// change it without the lock.
std::shared_ptr<std::atomic<bool>> getDebuggerActiveRef(nvutil::contextmgr::WylID id) {
    auto& s = interpreter::detail::state();
    std::lock_guard lock(s.mutex);
    if (!s.debuggerRefsAvailable) return nullptr;
    auto& flag = s.debuggerActive[id.value];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

}  // namespace detail
}  // namespace lxe
