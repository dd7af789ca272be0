#pragma once

#include <string>

namespace tzkhost::sample {

struct Options {
    bool trace = false;
    bool events = false;
    bool interactive = false;
    std::string file;
};

// Runs the sample host's session as the options say; the process exit code.
int run(Options const& options);

}  // namespace tzkhost::sample
