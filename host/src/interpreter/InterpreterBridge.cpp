/*
 * Gives callers one process-wide object for reading the current workspace and switching the mode
 * and debug output flags. The object holds no data: the flags sit in the interpreter's shared
 * state, and each change of them is also written to the journal.
 */
#include "interpreter/InterpreterBridge.hpp"

#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

using interpreter::detail::state;
using tzkhost::testing::Journal;

namespace {

class Bridge final : public IInterpreter {
  public:
    std::shared_ptr<inWorkSpace_tag> getCurrentWorkspace() const override {
        return inGetCurrentWorkSpacePointer();
    }

    void suppressDebugControlOutput(bool suppress) override {
        state().debugControlOutputSuppressed.store(suppress);
        Journal::append(suppress ? "bridge suppressDebugControlOutput 1"
                                 : "bridge suppressDebugControlOutput 0");
    }

    bool isDebugControlOutputSuppressed() const override {
        return state().debugControlOutputSuppressed.load();
    }

    bool isModeOn() const override { return state().bridgeModeOn.load(); }

    void setModeOn() override {
        state().bridgeModeOn.store(true);
        Journal::append("bridge modeOn");
    }

    void setModeOff(char const* reason) override {
        state().bridgeModeOn.store(false);
        // A null reason is journaled as empty text, since a string must not be built from a null
        // pointer.
        Journal::append(
            [&] { return std::string("bridge modeOff ") + (reason != nullptr ? reason : ""); });
    }
};

}  // namespace

IInterpreter::~IInterpreter() = default;

IInterpreter* IInterpreter::GetInterpreterBridge() {
    static Bridge* bridge = new Bridge;  // lives as long as the process
    // The flag is read on each call, so callers must expect null.
    return state().bridgeExists.load() ? bridge : nullptr;
}
