/*
 * Holds who is asking for input and whether a prompt context is active, both for the whole
 * process, and lets a guard change them for one scope. Guards save the old values and put them
 * back, so nested guards must end in reverse order. Changes through setInputRequester are
 * journaled, while the test setters and the reset write directly.
 */
#include "nvutil/prompt/PromptContext.hpp"

#include <atomic>
#include <string>

#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Prompt.hpp"

namespace {

// Each value is atomic by itself but the two are not changed together, so another thread may see
// the new requester with the old flag.
std::atomic<bool> contextActive{false};
std::atomic<int32_t> inputRequester{0};

tzkhost::testing::ResetRegistration const resetPrompt([] {
    contextActive = false;
    inputRequester = 0;
});

}  // namespace

namespace services::prompt {

nvutil::prompt::InputRequester getInputRequester() {
    return nvutil::prompt::InputRequester{inputRequester.load()};
}

void setInputRequester(nvutil::prompt::InputRequester const& requester) {
    inputRequester = static_cast<int32_t>(requester);
    tzkhost::testing::Journal::append([&] {
        return "prompt setInputRequester " + std::to_string(static_cast<int32_t>(requester));
    });
}

namespace detail {
bool isContextActive() {
    return contextActive;
}
}  // namespace detail

InputRequesterGuard::InputRequesterGuard(nvutil::prompt::InputRequester const& requester,
                                         bool activateContext)
    : previous_(getInputRequester()),
      wasActive_(contextActive.load()),
      activateContext_(activateContext) {
    setInputRequester(requester);
    if (activateContext_) contextActive = true;
}

InputRequesterGuard::~InputRequesterGuard() {
    // Restores the saved value instead of writing false. If an outer guard saved false and an
    // inner one saved true, the context stays active when the inner one ends and goes off with the
    // outer one.
    if (activateContext_) contextActive = wasActive_;
    // Goes through the journaling setter, so one guard leaves two entries, one at each end.
    setInputRequester(previous_);
}

}  // namespace services::prompt

namespace tzkhost::testing {
void setPromptContextActive(bool active) {
    contextActive = active;
}
void setPromptInputRequester(int32_t requester) {
    inputRequester = requester;
}
}  // namespace tzkhost::testing
