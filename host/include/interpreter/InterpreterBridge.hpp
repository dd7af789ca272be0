#pragma once

#include <memory>

#include "foundation/HostExport.hpp"
#include "interpreter/Workspace.hpp"

// The interpreter bridge: the interpreter's process-wide entry for other host parts. Each
// operation but the workspace query records itself in the test journal ("bridge ...").
class TZKHOST_API IInterpreter {
  public:
    virtual ~IInterpreter();

    // The bridge, or null when the host runs without one (a test knob decides).
    static IInterpreter* GetInterpreterBridge();

    // The current workspace, as inGetCurrentWorkSpacePointer gives it.
    virtual std::shared_ptr<inWorkSpace_tag> getCurrentWorkspace() const = 0;

    // Whether debug-control output (the debugger's own messages) is suppressed.
    virtual void suppressDebugControlOutput(bool suppress) = 0;
    virtual bool isDebugControlOutputSuppressed() const = 0;

    // The bridge's mode: a host switch that a packet's run saves, sets and restores. On at load.
    virtual bool isModeOn() const = 0;
    virtual void setModeOn() = 0;
    virtual void setModeOff(char const* reason) = 0;
};
