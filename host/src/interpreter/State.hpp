#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "arrays/Array.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/ExecutionStatus.hpp"
#include "interpreter/Hooks.hpp"
#include "interpreter/Workspace.hpp"

namespace interpreter::detail {

using EvalAction = std::function<inExecutionStatus(std::u16string const&, inWorkSpace_tag*)>;
using CallAction =
    std::function<void(int nlhs, vxArray** plhs, int nrhs, vxArray** prhs, inWorkSpace_tag*)>;

struct CodeBlockAnswer {
    nvutil::cmddistributor::inCodeBlockStatus status{};
    std::string identifier;
    std::u16string message;
    uint64_t offset = 0;
};

// The process-wide state of the interpreter stand-in: what the host and the test controls set.
// Every member is read and written under 'mutex', except the bridge's and dispatcher's flags,
// which a run reads and switches several times: those are atomics, used without the mutex.
// Hooks, overrides and installed stream buffers are called after the mutex has been released.
struct State {
    std::mutex mutex;

    std::map<std::u16string, EvalAction> evalOverrides;
    std::map<std::string, CallAction> callOverrides;
    std::map<std::u16string, CodeBlockAnswer> codeBlockAnswers;
    std::optional<CodeBlockAnswer> codeBlockAnswerForAnyText;
    std::map<std::string, std::u16string> scripts;
    std::vector<std::u16string> evaluated;

    std::shared_ptr<inWorkSpace_tag> currentWorkspace = std::make_shared<inWorkSpace_tag>();
    PauseHook pauseHook;
    DebugLoopHook debugLoopHook;
    InterruptPoll interruptPoll;

    std::basic_streambuf<char16_t>* outputBuffer = nullptr;
    std::basic_streambuf<char16_t>* errorBuffer = nullptr;
    bool capture = false;
    std::u16string capturedOutput;
    std::u16string capturedError;

    std::atomic<bool> bridgeExists{true};                   // atomic, any thread
    std::atomic<bool> bridgeModeOn{true};                   // atomic, any thread
    std::atomic<bool> debugControlOutputSuppressed{false};  // atomic, any thread
    std::atomic<bool> dispatcherExists{true};               // atomic, any thread
    std::atomic<size_t> refreshAtPromptCount{0};            // atomic, any thread

    // The evaluated texts, the diary and the usage log are kept only while 'recordCommands' is
    // on, for tests to read: off at load, so that a long-running host keeps none of them.
    bool recordCommands = false;
    std::u16string diary;
    std::vector<std::u16string> usageLog;

    bool debuggerRefsAvailable = true;
    std::map<uint32_t, std::shared_ptr<std::atomic<bool>>> debuggerActive;
};

State& state();

// Writes to the buffer installed for the stream (a capture stands in front of everything the
// stream is routed to); false when none is installed.
bool writeInstalled(std::u16string_view text, bool error);
// The command window itself, the base of the host's output and error streams: the buffer
// installed for the stream when there is one, else the test capture when that is on, else the
// process's standard output or standard error in UTF-8.
void writeCommandWindow(std::u16string_view text, bool error);

// Returns every member to its value at load.
void resetState();

// The override stored for a text: the exact text, else the text without trailing whitespace.
template <typename Map>
auto findForText(Map const& map, std::u16string const& text) -> decltype(map.find(text)) {
    auto it = map.find(text);
    if (it != map.end()) return it;
    size_t end = text.find_last_not_of(u" \t\r\n");
    std::u16string trimmed =
        end == std::u16string::npos ? std::u16string() : text.substr(0, end + 1);
    return map.find(trimmed);
}

}  // namespace interpreter::detail
