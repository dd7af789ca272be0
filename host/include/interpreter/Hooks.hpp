#pragma once

#include <functional>

#include "foundation/HostExport.hpp"

namespace interpreter {

// Called by the built-in pause(seconds) with its argument, on the evaluating thread, after the
// journal entry "pause <seconds>". Without a hook, pause returns at once. The host wires its
// pause dequeue here.
using PauseHook = std::function<void(double seconds)>;
TZKHOST_API PauseHook setPauseHook(PauseHook hook);  // returns the previous hook

// Called by the built-in keyboard(), on the evaluating thread, after the journal entry
// "keyboard": the host runs its nested debug loop there and returns when the loop is left.
// Without a hook, keyboard returns at once.
using DebugLoopHook = std::function<void()>;
TZKHOST_API DebugLoopHook setDebugLoopHook(DebugLoopHook hook);  // returns the previous hook

// Called before every statement and every loop iteration; it may throw to stop the
// evaluation (the host wires its interrupt test here). Without a hook nothing is tested.
using InterruptPoll = std::function<void()>;
TZKHOST_API InterruptPoll setInterruptPoll(InterruptPoll poll);  // returns the previous one

}  // namespace interpreter
