#include "Session.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "Console.hpp"
#include "Demo.hpp"
#include "EventsView.hpp"
#include "SampleHost.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace tzkhost::sample {

namespace {

std::vector<std::string> readLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void printTrace() {
    std::printf("\n-- trace log --\n");
    for (auto const& e : tzkhost::testing::traceEvents()) {
        std::printf("%s %s %s\n", e.logger.c_str(), e.event.c_str(),
                    foundation::json::toJson(e.members).c_str());
    }
}

}  // namespace

int run(Options const& options) {
    // The trace log records only when asked for.
    tzkhost::testing::setTraceEnabled(options.trace);

    int status = 0;
    {
        EventsView events;
        SampleHost host(tzk::WylID(1));
        Console console(host);
        if (options.interactive) {
            console.interactive(std::cin);
        } else if (!options.file.empty()) {
            std::ifstream in(options.file);
            if (!in) {
                std::fprintf(stderr, "tzk-host: cannot open %s\n", options.file.c_str());
                return 1;
            }
            console.play(readLines(in));
        } else {
            status = playBundledSession(host, console, events);
        }
    }
    std::printf("\ncontext ended; queue manager shut down\n");
    if (options.trace) printTrace();
    return status;
}

}  // namespace tzkhost::sample
