// The sample host: plays the host around the input-queue library on one machine.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Session.hpp"

namespace {

void usage() {
    std::puts(
        "usage: tzk-host [--trace] [--events] [FILE | -i]\n"
        "  (no FILE)  plays a short bundled session\n"
        "  FILE       runs the command lines of FILE\n"
        "  -i         reads command lines at a prompt\n"
        "  --trace    prints the queue manager's trace log at the end\n"
        "  --events   prints the state events of every request as they happen\n"
        "  Ctrl-C interrupts the command that runs; twice at an idle prompt, it leaves");
}

}  // namespace

// Arguments are taken in order, and the first that ends the loop decides the exit code: 0 for
// help, 2 for a usage error; otherwise it is what run returns. Given both -i and a file, run reads
// the prompt and leaves the file unread.
int main(int argc, char** argv) {
    tzkhost::sample::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) {
            options.trace = true;
        } else if (std::strcmp(argv[i], "--events") == 0) {
            options.events = true;
        } else if (std::strcmp(argv[i], "-i") == 0) {
            options.interactive = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        } else if (options.file.empty() && argv[i][0] != '-') {
            options.file = argv[i];
        } else {
            // Reached by an unknown option and by a second file name, since only one is kept; a
            // file whose name starts with a dash needs a form such as ./-name.
            usage();
            return 2;
        }
    }
    return tzkhost::sample::run(options);
}
