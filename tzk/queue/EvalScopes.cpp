// The evaluation-function stack: which function evaluates a command line at the current nesting
// level of debug loops. Used on the interpreter's thread only, without the lock.
#include "plugins/InternalEvalCall.hpp"
#include "queue/DefaultTzk.hpp"

namespace tzk {

EvalFunction DefaultTzk::defaultEvalFunction() {
    return EvalFunction(&detail::evalWithLocalReturn);
}

void DefaultTzk::pushEvalFunction(InterpreterEvalFunction const& evalFn) {
    if (evalFn.empty()) {
        evalFunctionStack_.push_back(defaultEvalFunction());
        return;
    }
    pushGivenEvalFunction(evalFn);
}

void DefaultTzk::pushGivenEvalFunction(InterpreterEvalFunction const& evalFn) {
    // The host's functions know nothing of the plugin that evaluates. An empty one is pushed as
    // it is: evaluating through it raises boost::bad_function_call.
    evalFunctionStack_.push_back(
        [evalFn](InternalEvalPlugin&, std::u16string const& command,
                 inWorkSpace_tag* const workspace) { return evalFn(command, workspace); });
}

void DefaultTzk::enterEvalScope(InterpreterEvalFunction const& evalFn, bool notifyActivePacket) {
    pushEvalFunction(evalFn);
    if (!notifyActivePacket) return;
    auto const active = getActivePacket();
    if (!active) return;
    try {
        active->enterNestedEvaluation();
    } catch (...) {
        // A scope that could not be entered is not left by anybody: take the function off again.
        evalFunctionStack_.pop_back();
        throw;
    }
}

void DefaultTzk::exitEvalScope(bool notifyActivePacket) {
    // The default function at the bottom stays whatever the callers do: every evaluation
    // relies on finding a function on top.
    if (evalFunctionStack_.size() > 1) evalFunctionStack_.pop_back();
    if (!notifyActivePacket) return;
    if (auto const active = getActivePacket()) active->exitNestedEvaluation();
}

EvalFunction DefaultTzk::getEvalFunction() const {
    return evalFunctionStack_.back();
}

}  // namespace tzk
