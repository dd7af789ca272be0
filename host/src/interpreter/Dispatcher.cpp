#include "interpreter/Dispatcher.hpp"

#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

Qdispatcher* Qdispatcher::getDispatcher() {
    static Qdispatcher* dispatcher = new Qdispatcher;  // lives as long as the process
    auto& s = interpreter::detail::state();
    std::lock_guard lock(s.mutex);
    return s.dispatcherExists ? dispatcher : nullptr;
}

void qdRefreshAtPrompt() {
    {
        auto& s = interpreter::detail::state();
        std::lock_guard lock(s.mutex);
        ++s.refreshAtPromptCount;
    }
    tzkhost::testing::Journal::append("dispatcher refreshAtPrompt");
}
