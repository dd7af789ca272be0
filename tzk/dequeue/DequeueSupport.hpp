#pragma once

#include <utility>

#include <boost/optional.hpp>

#include "common/AtScopeEnd.hpp"
#include "common/Log.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "tzk/Types.hpp"

// Small pieces shared by the dequeue operations.
namespace tzk::detail {

// The interpreter's current workspace, or none when the host runs without an interpreter
// bridge. The owner is held for the length of a run.
inline std::shared_ptr<inWorkSpace_tag> currentWorkspace() {
    if (IInterpreter::GetInterpreterBridge() == nullptr) return {};
    return inGetCurrentWorkSpacePointer();
}

// The workspace a packet of the prompt runs in: the caller's when it gave one, else the current
// one (held in 'holder').
inline inWorkSpace_tag* promptWorkspace(boost::optional<inWorkSpace_tag* const> const& ws,
                                        std::shared_ptr<inWorkSpace_tag>& holder) {
    if (ws) return *ws;
    holder = currentWorkspace();
    return holder.get();
}

// The argument record of a dequeue at the prompt: " ws=" with the workspace, or "not initialized"
// when the caller gave none, and " clientStreamID=" with the stream.
inline void logPromptDequeueArguments(boost::optional<inWorkSpace_tag* const> const& ws,
                                      TzkStreamID clientStreamID) {
    DiagnosticLogger& logger = defaultTzkLogger();
    if (!isLevelEnabled(logger, logLevel::arguments)) return;
    if (ws) {
        logRecord(logger, logLevel::arguments, " ws=", static_cast<void const*>(*ws),
                  " clientStreamID=", clientStreamID);
    } else {
        logRecord(logger, logLevel::arguments, " ws=not initialized",
                  " clientStreamID=", clientStreamID);
    }
}

}  // namespace tzk::detail
