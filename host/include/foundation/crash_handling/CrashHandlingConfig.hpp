#pragma once

#include <atomic>

#include "foundation/HostExport.hpp"

namespace foundation::crash_handling {

// The process's crash-handling setup.
class TZKHOST_API CrashHandlingConfig {
  public:
    static CrashHandlingConfig& getCanonicalInstance();
    // Whether the crash handler is registered (a knob; false at start): with one, crash
    // annotations are written, without one crash-report properties.
    bool isHandlerRegistered() const { return registered_; }
    void setHandlerRegistered(bool registered) { registered_ = registered; }

  private:
    std::atomic<bool> registered_{false};
};

}  // namespace foundation::crash_handling
