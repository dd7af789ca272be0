/*
 * Hands out the process-wide dispatcher and counts refreshes at the prompt. Callers must expect
 * null while dispatcherExists is false.
 */
#include "interpreter/Dispatcher.hpp"

#include "interpreter/State.hpp"
#include "tzkhost/testing/HostState.hpp"

Qdispatcher* Qdispatcher::getDispatcher() {
    static Qdispatcher* dispatcher = new Qdispatcher;  // lives as long as the process
    return interpreter::detail::state().dispatcherExists.load() ? dispatcher : nullptr;
}

void qdRefreshAtPrompt() {
    interpreter::detail::state().refreshAtPromptCount.fetch_add(1);
    tzkhost::testing::Journal::append("dispatcher refreshAtPrompt");
}
