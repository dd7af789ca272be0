#include "interpreter/Evaluation.hpp"

#include <algorithm>

#include "foundation/text/Utf.hpp"
#include "interpreter/Builtins.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Evaluator.hpp"
#include "interpreter/Parser.hpp"
#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

using interpreter::detail::state;
using tzkhost::testing::Journal;

namespace {

// The workspace to evaluate in: the given one, else the current one (kept alive by 'keep').
inWorkSpace_tag& resolve(inWorkSpace_tag* ws, std::shared_ptr<inWorkSpace_tag>& keep) {
    // A given workspace must outlive the evaluation by the caller's care. For the current one,
    // keep shares ownership, so it survives even if another workspace becomes current meanwhile.
    if (ws != nullptr) return *ws;
    keep = inGetCurrentWorkSpacePointer();
    return *keep;
}

inExecutionStatus evaluate(std::u16string const& text, inWorkSpace_tag* ws, int* localReturn) {
    if (localReturn != nullptr) *localReturn = 0;
    Journal::append([&] { return "eval " + foundation::text::utf16ToUtf8(text); });
    interpreter::detail::EvalAction action;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.recordCommands) s.evaluated.push_back(text);
        auto it = interpreter::detail::findForText(s.evalOverrides, text);
        if (it != s.evalOverrides.end()) action = it->second;
    }
    std::shared_ptr<inWorkSpace_tag> keep;
    inWorkSpace_tag& workspace = resolve(ws, keep);
    if (action) return action(text, &workspace);

    interpreter::detail::Block block;
    try {
        block = interpreter::detail::parse(text);
    } catch (interpreter::detail::ParseFailure const& f) {
        interpreter::throwEvalError(f.identifier, f.message);
    }
    bool returned = interpreter::detail::run(block, workspace);
    if (localReturn != nullptr && returned) *localReturn = 1;
    return inExecutionStatus{0};
}

}  // namespace

inExecutionStatus inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(std::u16string const& command,
                                                                      int* localReturn, bool, bool,
                                                                      inWorkSpace_tag* workspace,
                                                                      EvalSource) {
    return evaluate(command, workspace, localReturn);
}

inExecutionStatus inEvalCmdForDebugger(std::u16string const& command, int* localReturn,
                                       inWorkSpace_tag* workspace, EvalSource) {
    return evaluate(command, workspace, localReturn);
}

// A null pointer from getWorkspace selects the current workspace.
inExecutionStatus EvaluateCode(std::u16string const& code, ICustomWorkspace const& workspace,
                               EvalSource) {
    return evaluate(code, workspace.getWorkspace(), nullptr);
}

inExecutionStatus RunScript(std::string const& name, ICustomWorkspace const& workspace,
                            EvalSource) {
    Journal::append([&] { return "script " + name; });
    std::u16string text;
    // A separate flag is needed because an empty script is valid and must not be taken for a
    // missing one.
    bool found = false;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.scripts.find(name);
        if (it != s.scripts.end()) {
            // Copied under the lock, so a later defineScript cannot change the text during the
            // run, and evaluate can lock the mutex itself.
            text = it->second;
            found = true;
        }
    }
    if (!found) {
        interpreter::throwEvalError(
            "interpreter:undefinedScript",
            u"'" + foundation::text::utf8ToUtf16(name) + u"' is not a script.");
    }
    return evaluate(text, workspace.getWorkspace(), nullptr);
}

// Returns true whenever it returns; failures are thrown. A null name is treated as an empty one.
bool inCallFcnWithTrapInDesiredWSAndPublishEvents(int nlhs, vxArray** plhs, int nrhs,
                                                  vxArray** prhs, char const* name, bool,
                                                  inWorkSpace_tag* workspace) {
    std::string fname = name != nullptr ? name : "";
    Journal::append([&] {
        return "call " + fname + " nlhs=" + std::to_string(nlhs) + " nrhs=" + std::to_string(nrhs);
    });
    // plhs is required even when nlhs is 0, because a result may still be stored in its first
    // slot.
    if (nlhs < 0 || nrhs < 0 || plhs == nullptr || (nrhs > 0 && prhs == nullptr)) {
        interpreter::throwEvalError("interpreter:invalidCall",
                                    u"Invalid argument lists for a function call.");
    }
    interpreter::detail::CallAction action;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.callOverrides.find(fname);
        if (it != s.callOverrides.end()) action = it->second;
    }
    std::shared_ptr<inWorkSpace_tag> keep;
    inWorkSpace_tag& ws = resolve(workspace, keep);
    // The override receives the caller's arrays as they are, before the inputs are tested for
    // null.
    if (action) {
        action(nlhs, plhs, nrhs, prhs, &ws);
        return true;
    }
    std::vector<arrays::ArrayData> args;
    for (int i = 0; i < nrhs; ++i) {
        // Inputs are numbered from 1 in the message, so prhs[0] is reported as argument 1.
        if (prhs[i] == nullptr) {
            interpreter::throwEvalError("interpreter:undefinedInput",
                                        u"Input argument " +
                                            foundation::text::utf8ToUtf16(std::to_string(i + 1)) +
                                            u" is undefined.");
        }
        args.push_back(prhs[i]->data);
    }
    // Passing prhs along lets setvar adopt the caller's array rather than store a copied value.
    interpreter::detail::CallContext context{ws, prhs};
    std::vector<arrays::ArrayData> out =
        interpreter::detail::callBuiltin(foundation::text::utf8ToUtf16(fname), args, nlhs, context);
    // Calling sum with nlhs = 0 still writes its value to plhs[0], so plhs needs room for one
    // entry. Slots beyond the returned values are left as they were.
    size_t slots = static_cast<size_t>(std::max(nlhs, 1));
    for (size_t i = 0; i < out.size() && i < slots; ++i) {
        plhs[i] = matrix::createArray(std::move(out[i]));
    }
    return true;
}

namespace interpreter {

// Replaces an earlier script of the same name.
void defineScript(std::string const& name, std::u16string const& text) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.scripts[name] = text;
}

}  // namespace interpreter
