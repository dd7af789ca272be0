#pragma once

#include "Console.hpp"
#include "EventsView.hpp"
#include "SampleHost.hpp"

namespace tzkhost::sample {

// The bundled session: command lines at the prompt, then native tasks from other threads.
int playBundledSession(SampleHost& host, Console& console, EventsView& events);

}  // namespace tzkhost::sample
