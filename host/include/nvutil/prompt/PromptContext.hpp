#pragma once

#include "foundation/HostExport.hpp"
#include "nvutil/prompt/InputRequester.hpp"

// The prompt context of the interpreter: whether a prompt is being served now, and who asks for
// the input that it waits for.
namespace services::prompt {

// The current input requester (0 until one is set).
TZKHOST_API nvutil::prompt::InputRequester getInputRequester();
// Makes a requester current; recorded as "prompt setInputRequester <n>".
TZKHOST_API void setInputRequester(nvutil::prompt::InputRequester const& requester);

namespace detail {
// Whether a prompt context is active: only then does the input requester apply.
TZKHOST_API bool isContextActive();
}  // namespace detail

}  // namespace services::prompt
