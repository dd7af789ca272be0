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
        {
            std::lock_guard lock(state().mutex);
            state().debugControlOutputSuppressed = suppress;
        }
        Journal::append(suppress ? "bridge suppressDebugControlOutput 1"
                                 : "bridge suppressDebugControlOutput 0");
    }

    bool isDebugControlOutputSuppressed() const override {
        std::lock_guard lock(state().mutex);
        return state().debugControlOutputSuppressed;
    }

    bool isModeOn() const override {
        std::lock_guard lock(state().mutex);
        return state().bridgeModeOn;
    }

    void setModeOn() override {
        {
            std::lock_guard lock(state().mutex);
            state().bridgeModeOn = true;
        }
        Journal::append("bridge modeOn");
    }

    void setModeOff(char const* reason) override {
        {
            std::lock_guard lock(state().mutex);
            state().bridgeModeOn = false;
        }
        Journal::append(
            [&] { return std::string("bridge modeOff ") + (reason != nullptr ? reason : ""); });
    }
};

}  // namespace

IInterpreter::~IInterpreter() = default;

IInterpreter* IInterpreter::GetInterpreterBridge() {
    static Bridge* bridge = new Bridge;  // lives as long as the process
    std::lock_guard lock(state().mutex);
    return state().bridgeExists ? bridge : nullptr;
}
