#pragma once

#include <cstddef>
#include <string>

namespace tzkhost::sample {

struct Options {
    bool trace = false;
    bool events = false;
    bool interactive = false;
    std::string file;
};

// How many of the most recent trace events --trace keeps for the log it prints at the end.
inline constexpr size_t traceWindow = 10000;

// Sets the stand-in's records up as a host that may run for weeks keeps them: the journal that
// tests read is off, and the trace log records only with --trace, and then only its most recent
// events.
void keepWhatAHostNeeds(Options const& options);

// Runs the sample host's session as the options say; the process exit code.
int run(Options const& options);

}  // namespace tzkhost::sample
