#pragma once

#include "Console.hpp"
#include "EventsView.hpp"
#include "SampleHost.hpp"

namespace tzkhost::sample {

// The bundled session: command lines at the prompt, native tasks from other threads, their
// cancellation, work that runs while a command pauses, and a pasted text run as a chain of
// commands.
int playBundledSession(SampleHost& host, Console& console, EventsView& events);

}  // namespace tzkhost::sample
