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

// Makes a requester current for its lifetime (through setInputRequester); the requester that was
// current before is current again when it ends. With activateContext the prompt context is also
// active while it lives, and inactive again afterwards when it was before. Interpreter thread
// only; guards nest like the loops that make them.
class TZKHOST_API InputRequesterGuard {
  public:
    InputRequesterGuard(nvutil::prompt::InputRequester const& requester, bool activateContext);
    ~InputRequesterGuard();
    InputRequesterGuard(InputRequesterGuard const&) = delete;
    InputRequesterGuard& operator=(InputRequesterGuard const&) = delete;

  private:
    nvutil::prompt::InputRequester const previous_;
    bool const wasActive_;
    bool const activateContext_;
};

namespace detail {
// Whether a prompt context is active: only then does the input requester apply.
TZKHOST_API bool isContextActive();
}  // namespace detail

}  // namespace services::prompt
