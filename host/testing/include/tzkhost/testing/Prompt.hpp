#pragma once

#include <cstdint>

#include "foundation/HostExport.hpp"

// Knobs of the prompt context. reset() returns each to its default (shown).
namespace tzkhost::testing {

TZKHOST_API void setPromptContextActive(bool active);         // false
TZKHOST_API void setPromptInputRequester(int32_t requester);  // 0; not recorded in the journal

}  // namespace tzkhost::testing
