#include "tzkhost/testing/Interpreter.hpp"

#include "arrays/ArrayCount.hpp"
#include "arrays/ErrorMode.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Output.hpp"
#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace tzkhost::testing {
namespace {

using interpreter::detail::state;

ResetRegistration const registration([] {
    interpreter::detail::resetState();
    matrix::setErrorMode(1);
    Interpreter::setCommandRecording(true);
});

}  // namespace

void Interpreter::onEval(std::u16string const& text, EvalAction action) {
    std::lock_guard lock(state().mutex);
    // One action per text: a second call for the same text replaces the first. returnFor and
    // throwFor end up here too, so the last of the three wins.
    state().evalOverrides[text] = std::move(action);
}

void Interpreter::returnFor(std::u16string const& text, inExecutionStatus status,
                            std::u16string const& output) {
    // Captured by copy, since the action runs long after the arguments are gone. The output is
    // written when the text is evaluated, not now, and before the status is returned; an empty
    // output causes no write at all.
    onEval(text, [status, output](std::u16string const&, inWorkSpace_tag*) {
        if (!output.empty()) interpreter::writeOutput(output);
        return status;
    });
}

void Interpreter::throwFor(std::u16string const& text, std::string const& identifier,
                           std::u16string const& message) {
    // The return type is spelled out because the body has no return statement: it would be deduced
    // as void, which does not convert to EvalAction.
    onEval(text,
           [identifier, message](std::u16string const&, inWorkSpace_tag*) -> inExecutionStatus {
               interpreter::throwEvalError(identifier, message);
           });
}

void Interpreter::onCall(std::string const& name, CallAction action) {
    std::lock_guard lock(state().mutex);
    state().callOverrides[name] = std::move(action);
}

void Interpreter::setCodeBlockStatus(std::u16string const& text,
                                     nvutil::cmddistributor::inCodeBlockStatus status,
                                     std::string const& identifier, std::u16string const& message,
                                     uint64_t offset) {
    std::lock_guard lock(state().mutex);
    state().codeBlockAnswers[text] = {status, identifier, message, offset};
}

void Interpreter::setCodeBlockStatusForAnyText(nvutil::cmddistributor::inCodeBlockStatus status,
                                               std::string const& identifier,
                                               std::u16string const& message, uint64_t offset) {
    std::lock_guard lock(state().mutex);
    state().codeBlockAnswerForAnyText =
        interpreter::detail::CodeBlockAnswer{status, identifier, message, offset};
}

void Interpreter::setCommandRecording(bool on) {
    std::lock_guard lock(state().mutex);
    state().recordCommands = on;
    if (on) return;
    state().evaluated.clear();
    state().diary.clear();
    state().usageLog.clear();
}

std::vector<std::u16string> Interpreter::evaluated() {
    std::lock_guard lock(state().mutex);
    return state().evaluated;
}

void Interpreter::captureOutput(bool on) {
    std::lock_guard lock(state().mutex);
    // Switching capture off keeps the text captured so far; clearOutput drops it.
    state().capture = on;
}

std::u16string Interpreter::output() {
    std::lock_guard lock(state().mutex);
    return state().capturedOutput;
}

std::u16string Interpreter::errorOutput() {
    std::lock_guard lock(state().mutex);
    return state().capturedError;
}

void Interpreter::clearOutput() {
    std::lock_guard lock(state().mutex);
    state().capturedOutput.clear();
    state().capturedError.clear();
}

void Interpreter::setCurrentWorkspace(std::shared_ptr<inWorkSpace_tag> workspace) {
    // A null pointer installs a fresh, empty workspace, so the current workspace set here is never
    // null.
    if (!workspace) workspace = std::make_shared<inWorkSpace_tag>();
    std::lock_guard lock(state().mutex);
    state().currentWorkspace = std::move(workspace);
}

void Interpreter::setBridgeExists(bool exists) {
    state().bridgeExists.store(exists);
}

void Interpreter::setBridgeMode(bool on) {
    state().bridgeModeOn.store(on);
}

bool Interpreter::bridgeMode() {
    return state().bridgeModeOn.load();
}

bool Interpreter::debugControlOutputSuppressed() {
    return state().debugControlOutputSuppressed.load();
}

void Interpreter::setDispatcherExists(bool exists) {
    state().dispatcherExists.store(exists);
}

size_t Interpreter::refreshAtPromptCount() {
    return state().refreshAtPromptCount.load();
}

void Interpreter::setDebuggerActive(nvutil::contextmgr::WylID id, bool active) {
    std::lock_guard lock(state().mutex);
    auto& flag = state().debuggerActive[id.value];
    // A new id gets an empty pointer from operator[], filled here once. Later calls store into the
    // same atomic, so holders of the shared flag see the change: true and then false for id 7 use
    // one flag, not two.
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    flag->store(active);
}

void Interpreter::setDebuggerActiveRefAvailable(bool available) {
    std::lock_guard lock(state().mutex);
    // Leaves the flags already made in place, with their values.
    state().debuggerRefsAvailable = available;
}

std::u16string Interpreter::diary() {
    std::lock_guard lock(state().mutex);
    return state().diary;
}

std::vector<std::u16string> Interpreter::usageLog() {
    std::lock_guard lock(state().mutex);
    return state().usageLog;
}

size_t Interpreter::liveArrays() {
    return arrays::detail::liveArrayCount();
}

size_t Interpreter::arraysDestroyedTwice() {
    return arrays::detail::unknownDestroyCount();
}

bool Interpreter::isLiveArray(vxArray const* array) {
    return arrays::detail::isLive(array);
}

}  // namespace tzkhost::testing
