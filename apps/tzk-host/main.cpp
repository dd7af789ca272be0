// The sample host: plays the host around the input-queue library on one machine.
#include <cstdio>
#include <string>

#include "Session.hpp"

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: tzk-host [--trace] [--events] [FILE | -i]\n"
                 "       tzk-host -h | --help\n"
                 "  (no FILE)   plays a short bundled session\n"
                 "  FILE        runs the command lines of FILE\n"
                 "  -i          reads command lines at a prompt, from the standard input\n"
                 "  --trace     prints the queue manager's trace log at the end (its last %zu "
                 "events)\n"
                 "  --events    prints the state events of every request as they happen\n"
                 "  -h, --help  prints this help\n"
                 "  Ctrl-C interrupts the command that runs; twice at an idle prompt, it leaves\n",
                 tzkhost::sample::traceWindow);
}

// What was wrong, over the usage, on the error stream; the exit code for a wrong command line.
int wrongArguments(std::string const& what) {
    std::fprintf(stderr, "tzk-host: %s\n", what.c_str());
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tzkhost::sample::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--events") {
            options.events = true;
        } else if (arg == "-i") {
            options.interactive = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg.empty() || arg[0] != '-') {
            if (!options.file.empty())
                return wrongArguments("one FILE only, and " + arg + " is a second");
            options.file = arg;
        } else {
            return wrongArguments("unknown option " + arg);
        }
    }
    if (options.interactive && !options.file.empty()) return wrongArguments("-i takes no FILE");
    return tzkhost::sample::run(options);
}
