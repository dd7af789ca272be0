#include "interpreter/InterpreterBridge.hpp"

#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

using interpreter::detail::state;
using tzkhost::testing::Journal;

namespace {

// Reaches the interpreter's state through a reference taken once, when the bridge is made: a run
// switches and reads the bridge's flags several times.
class Bridge final : public IInterpreter {
  public:
    std::shared_ptr<inWorkSpace_tag> getCurrentWorkspace() const override {
        return inGetCurrentWorkSpacePointer();
    }

    void suppressDebugControlOutput(bool suppress) override {
        state_.debugControlOutputSuppressed.store(suppress);
        Journal::append(suppress ? "bridge suppressDebugControlOutput 1"
                                 : "bridge suppressDebugControlOutput 0");
    }

    bool isDebugControlOutputSuppressed() const override {
        return state_.debugControlOutputSuppressed.load();
    }

    bool isModeOn() const override { return state_.bridgeModeOn.load(); }

    void setModeOn() override {
        state_.bridgeModeOn.store(true);
        Journal::append("bridge modeOn");
    }

    void setModeOff(char const* reason) override {
        state_.bridgeModeOn.store(false);
        Journal::append(
            [&] { return std::string("bridge modeOff ") + (reason != nullptr ? reason : ""); });
    }

    bool exists() const { return state_.bridgeExists.load(); }

  private:
    interpreter::detail::State& state_ = state();  // never destroyed
};

}  // namespace

IInterpreter::~IInterpreter() = default;

IInterpreter* IInterpreter::GetInterpreterBridge() {
    static Bridge* const bridge = new Bridge;  // lives as long as the process
    return bridge->exists() ? bridge : nullptr;
}
