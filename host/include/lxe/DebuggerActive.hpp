#pragma once

#include <atomic>
#include <memory>

#include "foundation/HostExport.hpp"
#include "nvutil/contextmgr/WylID.hpp"

namespace lxe {

// Whether the debugger is active for the runtime context (false for a context never marked).
TZKHOST_API bool IsDebuggerCurrentlyActive(nvutil::contextmgr::WylID id);

namespace detail {

// The debugger-active flag of the runtime context, shared with the debugger, which stores into
// it; made on first request. Empty when the host keeps no such flag (a test knob decides).
TZKHOST_API std::shared_ptr<std::atomic<bool>> getDebuggerActiveRef(nvutil::contextmgr::WylID id);

}  // namespace detail
}  // namespace lxe
