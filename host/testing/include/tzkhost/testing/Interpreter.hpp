#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arrays/Array.hpp"
#include "foundation/HostExport.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "interpreter/Workspace.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace tzkhost::testing {

// Test controls of the interpreter stand-in: the scriptable oracle behind evaluation, the
// parser's completeness judgement, the bridge, the dispatcher and the debugger flags.
// reset() returns all of them to their defaults: no overrides, capture off, a fresh current
// workspace, the bridge and the dispatcher present with the bridge mode on, debugger-active
// references available and every debugger flag gone, no pause hook or interrupt poll, error
// mode 1, and command recording on.
//
// Texts of overrides match the evaluated text exactly, or with its trailing whitespace
// (newlines included) removed.
class TZKHOST_API Interpreter {
  public:
    // Evaluation of 'text' (by any evaluation entry point) runs 'action' instead of the text;
    // the action may write output, touch the workspace, return a status or throw anything.
    using EvalAction =
        std::function<inExecutionStatus(std::u16string const& text, inWorkSpace_tag* workspace)>;
    static void onEval(std::u16string const& text, EvalAction action);
    // Shorthands: return a status (after writing 'output', when given) / raise an interpreter error
    // (throwEvalError).
    static void returnFor(std::u16string const& text, inExecutionStatus status,
                          std::u16string const& output = {});
    static void throwFor(std::u16string const& text, std::string const& identifier,
                         std::u16string const& message);

    // A call of the named function (by inCallFcnWithTrapInDesiredWSAndPublishEvents) runs
    // 'action' instead; it may fill plhs with arrays made by matrix::createArray.
    using CallAction = std::function<void(int nlhs, vxArray** plhs, int nrhs, vxArray** prhs,
                                          inWorkSpace_tag* workspace)>;
    static void onCall(std::string const& name, CallAction action);

    // Dictates the parser's judgement for one text, or for every text without its own answer.
    static void setCodeBlockStatus(std::u16string const& text,
                                   nvutil::cmddistributor::inCodeBlockStatus status,
                                   std::string const& identifier = {},
                                   std::u16string const& message = {}, uint64_t offset = 0);
    static void setCodeBlockStatusForAnyText(nvutil::cmddistributor::inCodeBlockStatus status,
                                             std::string const& identifier = {},
                                             std::u16string const& message = {},
                                             uint64_t offset = 0);

    // Whether the evaluated texts, the diary and the usage log are kept for tests to read. Off at
    // load, so that a long-running host keeps none of them, and on after reset(), as tests
    // start; switched off, what was kept is dropped.
    static void setCommandRecording(bool on);
    // The texts evaluated since the reset while recording, in order (also journalled as
    // "eval <text>").
    static std::vector<std::u16string> evaluated();

    // While capture is on, output and error text without an installed buffer is kept here
    // instead of going to the process's streams.
    static void captureOutput(bool on = true);
    static std::u16string output();
    static std::u16string errorOutput();
    static void clearOutput();

    static void setCurrentWorkspace(std::shared_ptr<inWorkSpace_tag> workspace);

    static void setBridgeExists(bool exists);
    static void setBridgeMode(bool on);
    static bool bridgeMode();
    static bool debugControlOutputSuppressed();

    static void setDispatcherExists(bool exists);
    static size_t refreshAtPromptCount();

    // Marks the debugger active or not for a runtime context (the flag that
    // lxe::detail::getDebuggerActiveRef hands out, made here when needed).
    static void setDebuggerActive(nvutil::contextmgr::WylID id, bool active);
    // Whether getDebuggerActiveRef hands out flags at all (else it gives empty pointers).
    static void setDebuggerActiveRefAvailable(bool available);

    // What the host wrote to the diary, and the command lines it logged, while recording.
    static std::u16string diary();
    static std::vector<std::u16string> usageLog();

    // Arrays made by matrix::createArray and not yet destroyed.
    static size_t liveArrays();
    // destroyArray calls on arrays that were not live: destroyed already, or never made.
    static size_t arraysDestroyedTwice();
    static bool isLiveArray(vxArray const* array);
};

}  // namespace tzkhost::testing
