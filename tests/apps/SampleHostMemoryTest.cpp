// The sample host's parts run in this process, as the program runs them, so that what the host
// and the stand-in keep can be counted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Console.hpp"
#include "SampleHost.hpp"
#include "Session.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace {

using tzkhost::testing::Interpreter;

// Standard output goes nowhere while an object lives: the host echoes every line it runs.
class QuietOutput {
  public:
    QuietOutput() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietOutput() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietOutput(QuietOutput const&) = delete;
    QuietOutput& operator=(QuietOutput const&) = delete;

  private:
    int const saved_;
};

// Each record that the host or the stand-in keeps, by its count of entries (the diary by its
// characters).
std::map<std::string, size_t> retained(tzkhost::sample::SampleHost& host) {
    return {
        {"replies the host holds", host.repliesHeld()},
        {"evaluated texts", Interpreter::evaluated().size()},
        {"usage log", Interpreter::usageLog().size()},
        {"diary", Interpreter::diary().size()},
        {"trace events", tzkhost::testing::traceEvents().size()},
        {"journal", tzkhost::testing::Journal::entries().size()},
        {"recorded replies", tzkhost::testing::sentReplies().size()},
    };
}

TEST(SampleHostMemory, WhatALongRunKeepsDoesNotGrowWithItsLines) {
    tzkhost::sample::Options options;
    options.trace = true;
    tzkhost::sample::keepWhatAHostNeeds(options);
    tzkhost::sample::SampleHost host(tzk::WylID(1));
    tzkhost::sample::Console console(host);
    std::vector<std::string> const lines(10000, "x = 1;");

    std::map<std::string, size_t> afterTenThousand;
    {
        QuietOutput const quiet;
        console.runFile(lines, "lines");
        afterTenThousand = retained(host);
        for (int run = 1; run < 10; ++run) console.runFile(lines, "lines");
    }
    std::map<std::string, size_t> const afterHundredThousand = retained(host);
    for (auto const& [record, count] : afterHundredThousand)
        EXPECT_LE(count, afterTenThousand.at(record) + 2) << record;
}

}  // namespace
