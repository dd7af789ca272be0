#include "Session.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "Console.hpp"
#include "CtrlC.hpp"
#include "Demo.hpp"
#include "EventsView.hpp"
#include "SampleHost.hpp"
#include "TraceView.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace tzkhost::sample {

namespace {

// The lines of a file, read whole before anything runs; empty with a message on the error
// stream when it cannot be read (missing, a directory, a read error).
std::optional<std::vector<std::string>> readLines(std::string const& path) {
    auto fail = [&path](char const* why) {
        std::fprintf(stderr, "tzk-host: cannot read %s: %s\n", path.c_str(), why);
        return std::nullopt;
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail("it is a directory");
    std::ifstream in(path);
    if (!in) return fail(std::strerror(errno));
    std::vector<std::string> lines;
    std::string line;
    errno = 0;
    while (std::getline(in, line)) lines.push_back(line);
    if (in.bad()) return fail(errno != 0 ? std::strerror(errno) : "read error");
    return lines;
}

// The library reads its environment as it makes the queue manager, and throws for a value it
// does not take: the message, then what the variable takes.
void reportStartFailure(std::exception const& e) {
    std::fprintf(stderr, "tzk-host: cannot start the queue manager: %s\n", e.what());
    char const* const delayVariable = "KD_SYSTEM_DISPATCH_DELAY_MS";
    if (std::strstr(e.what(), delayVariable) != nullptr) {
        std::fprintf(stderr,
                     "tzk-host: %s takes whole milliseconds from 1 to 60000; 0 or unset is the "
                     "default\n",
                     delayVariable);
    }
}

}  // namespace

void keepWhatAHostNeeds(Options const& options) {
    tzkhost::testing::setTraceEnabled(options.trace);
    tzkhost::testing::keepRecentTraceEvents(traceWindow);
    tzkhost::testing::Journal::setRecording(false);
}

int run(Options const& options) {
    keepWhatAHostNeeds(options);

    std::optional<std::vector<std::string>> fileLines;
    if (!options.interactive && !options.file.empty()) {
        fileLines = readLines(options.file);
        if (!fileLines) return 1;
    }

    int status = 0;
    {
        EventsView events(options.events);
        std::optional<SampleHost> host;
        try {
            host.emplace(tzk::WylID(1));
        } catch (std::exception const& e) {
            reportStartFailure(e);
            return 1;
        }
        Console console(*host);
        CtrlC const ctrlC([&console] { console.interrupt(); });
        if (options.interactive) {
            console.interactive(STDIN_FILENO);
        } else if (fileLines) {
            status = console.runFile(std::move(*fileLines), options.file);
        } else {
            status = playBundledSession(*host, console, events);
        }
    }
    std::printf("\ncontext ended; queue manager shut down\n");
    if (options.trace)
        printTrace(tzkhost::testing::traceEvents(), tzkhost::testing::droppedTraceEvents());
    return status;
}

}  // namespace tzkhost::sample
