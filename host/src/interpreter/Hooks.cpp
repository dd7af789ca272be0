/*
 * Installs the interpreter's callbacks: each setter swaps the new one into the shared state under
 * its mutex and returns the one it replaced, which lets a caller put it back later.
 */
#include "interpreter/Hooks.hpp"

#include "interpreter/State.hpp"

namespace interpreter {

PauseHook setPauseHook(PauseHook hook) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    std::swap(s.pauseHook, hook);
    return hook;
}

DebugLoopHook setDebugLoopHook(DebugLoopHook hook) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    std::swap(s.debugLoopHook, hook);
    return hook;
}

InterruptPoll setInterruptPoll(InterruptPoll poll) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    std::swap(s.interruptPoll, poll);
    return poll;
}

}  // namespace interpreter
