#pragma once

#include "foundation/HostExport.hpp"

// The interpreter's dispatcher of commands typed at the prompt.
class TZKHOST_API Qdispatcher {
  public:
    // The dispatcher, or null when there is none (a test knob decides; one exists at load).
    static Qdispatcher* getDispatcher();
};

// Refreshes the dispatcher's view when the interpreter comes back to the prompt. Counted, and
// recorded as "dispatcher refreshAtPrompt" in the test journal.
TZKHOST_API void qdRefreshAtPrompt();
