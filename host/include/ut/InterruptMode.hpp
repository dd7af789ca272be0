#pragma once

#include <memory>

#include "foundation/HostExport.hpp"
#include "ut/InterruptState.hpp"

// Whether interrupts (Ctrl-C) are taken on the calling thread: a guard switches the mode for its
// lifetime and restores the previous mode when it ends. Off on every thread at start.
// Records "interrupt mode on" / "interrupt mode off" in the journal for each switch.
class TZKHOST_API utInterruptMode {
  public:
    enum Mode { off = 0, on = 1 };

    utInterruptMode(std::shared_ptr<InterruptStateData> const& data, Mode mode);
    explicit utInterruptMode(Mode mode);
    ~utInterruptMode();
    utInterruptMode(utInterruptMode const&) = delete;
    utInterruptMode& operator=(utInterruptMode const&) = delete;

    // Whether interrupts are taken on the calling thread now.
    static bool isInterruptEnabled();

  private:
    bool previous_;
};

namespace utInterruptState {

// Raises or lowers the interrupt request of an interrupt state ("interrupt pending=<0|1>").
TZKHOST_API void SetTzkInterruptPending(std::shared_ptr<InterruptStateData> const& data,
                                        bool pending);
// Throws Tolvarind::System::InterruptException when an interrupt is pending, and lowers the
// request: the exception is its one delivery. Nothing for an empty state.
TZKHOST_API void ThrowIfInterruptPending(std::shared_ptr<InterruptStateData> const& data);
// Marks the process's last interrupt as handled or not ("interrupt handled=<0|1>").
TZKHOST_API void SetInterruptHandled(bool handled);

}  // namespace utInterruptState

// The same as utInterruptState::SetInterruptHandled.
TZKHOST_API void utSetInterruptHandled(bool handled);
