#pragma once

#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "foundation/core/util/ScopeGuard.hpp"
#include "nvutil/prompt/InputRequester.hpp"
#include "nvutil/prompt/PromptContext.hpp"
#include "tzk/Export.hpp"
#include "tzk/Types.hpp"

class QStackWatermark;

namespace tzk {

class DefaultTzk;

// Stands on the interpreter's stack for the length of a nested command loop (the debugger's
// loop, or one pending-events packet): the loop's input requester is current, its evaluation
// function evaluates nested input, the running packet writes to the command window with its
// run-time clock stopped, the outer loop's half-typed command is parked, and with publish the
// debug-loop events announce the start and, exactly once, the end of the loop (also when the
// loop is left by an exception).
//
// Threads: interpreter thread only; guards nest like the loops that make them.
class TZK_API DebugLoopGuard {
  public:
    // An empty evalFn evaluates as the queue manager does by default. Without a current queue
    // manager only the requester, the watermark and the events apply. A failure while entering
    // the loop's evaluation scope leaves nothing of the scope behind, restores the requester and
    // still announces the end of the loop.
    DebugLoopGuard(nvutil::prompt::InputRequester requester, InterpreterEvalFunction evalFn,
                   bool publish);
    ~DebugLoopGuard();
    DebugLoopGuard(DebugLoopGuard const&) = delete;
    DebugLoopGuard& operator=(DebugLoopGuard const&) = delete;

  private:
    // Members in declaration order; destruction in reverse ends the watermark before the end
    // event is published.
    boost::optional<services::prompt::InputRequesterGuard> requesterGuard_;
    foundation::core::util::scope_guard endPublisher_;
    std::unique_ptr<QStackWatermark> watermark_;  // none for requester 2
    // The manager whose evaluation scope the loop entered: the loop leaves through it, whatever
    // is current when the guard ends. Empty when there was none.
    std::shared_ptr<DefaultTzk> tzk_;
    std::u16string savedIncompleteCommand_;
};

}  // namespace tzk
