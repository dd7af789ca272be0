#include "interpreter/State.hpp"

namespace interpreter::detail {

State& state() {
    // Never destroyed: evaluation may still run on other threads while the process exits.
    static State* s = new State;
    return *s;
}

void resetState() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.evalOverrides.clear();
    s.callOverrides.clear();
    s.codeBlockAnswers.clear();
    s.codeBlockAnswerForAnyText.reset();
    s.scripts.clear();
    s.recordCommands = false;
    s.evaluated.clear();
    s.currentWorkspace = std::make_shared<inWorkSpace_tag>();
    s.pauseHook = nullptr;
    s.debugLoopHook = nullptr;
    s.interruptPoll = nullptr;
    s.outputBuffer = nullptr;
    s.errorBuffer = nullptr;
    s.capture = false;
    s.capturedOutput.clear();
    s.capturedError.clear();
    s.bridgeExists.store(true);
    s.bridgeModeOn.store(true);
    s.debugControlOutputSuppressed.store(false);
    s.dispatcherExists.store(true);
    s.refreshAtPromptCount.store(0);
    s.diary.clear();
    s.usageLog.clear();
    s.debuggerRefsAvailable = true;
    s.debuggerActive.clear();
}

}  // namespace interpreter::detail
