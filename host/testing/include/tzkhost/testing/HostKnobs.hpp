#pragma once

#include "foundation/HostExport.hpp"

// Knobs for what the host decides. reset() returns each to its default (shown).
namespace tzkhost::testing {

TZKHOST_API void setStandaloneMode(bool on);    // false
TZKHOST_API void setAutomationServer(bool on);  // false
TZKHOST_API void setDiagTerminate(bool on);     // true: broken invariants end the process

}  // namespace tzkhost::testing
