#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "HostProcess.hpp"

using apps_test::HostProcess;

namespace {

// Each Ctrl-C is typed only once the output shows where the host is: inside a running command
// (its first output, or its started event), or back at the idle prompt.
TEST(TzkHostCtrlC, InterruptsTheRunningCommandAndTwiceAtTheIdlePromptLeaves) {
    auto host = HostProcess::onTerminal({"--events", "-i"});
    ASSERT_TRUE(host->expect(">> "));

    // An endless loop ends with the interrupt error, and the prompt comes back.
    host->type("disp('looping'), while 1, end\n");
    ASSERT_TRUE(host->expect("looping\n"));
    host->ctrlC();
    ASSERT_TRUE(host->expect("Operation terminated by user.\n"));
    ASSERT_TRUE(host->expect("   [event] completed 1:1\n>> "));

    // So does a long pause.
    host->type("pause(100000)\n");
    ASSERT_TRUE(host->expect("   [event] started 2:1\n"));
    host->ctrlC();
    ASSERT_TRUE(host->expect("Operation terminated by user.\n"));
    ASSERT_TRUE(host->expect("   [event] completed 2:1\n>> "));

    // The interpreter goes on as before.
    host->type("disp(6 * 7)\n");
    ASSERT_TRUE(host->expect("\n42\n"));
    ASSERT_TRUE(host->expect(">> "));

    // At the idle prompt Ctrl-C drops the unfinished block; the next one leaves.
    host->type("for k = 1:2\n");
    ASSERT_TRUE(host->expect(".. "));
    host->ctrlC();
    ASSERT_TRUE(host->expect("(the unfinished block is dropped)\n(Ctrl-C again to leave)\n>> "));
    host->ctrlC();
    EXPECT_EQ(host->exitCode(), 0) << host->output();
    EXPECT_NE(host->output().find("context ended; queue manager shut down"), std::string::npos)
        << host->output();
}

TEST(TzkHostCtrlC, AtTheDebugPromptLeavesTheLoopAndInterruptsTheCommand) {
    auto host = HostProcess::onTerminal({"-i"});
    ASSERT_TRUE(host->expect(">> "));
    host->type("keyboard, disp('not after the debug loop')\n");
    ASSERT_TRUE(host->expect("K>> "));
    host->type("k = 4\n");
    ASSERT_TRUE(host->expect("k = 4\nK>> "));
    host->ctrlC();
    ASSERT_TRUE(host->expect("\n   [event] debug loop end\nOperation terminated by user.\n>> "));
    host->type("disp(k * 10)\n");
    ASSERT_TRUE(host->expect("40\n>> "));
    host->closeInput();
    EXPECT_EQ(host->exitCode(), 0) << host->output();
    EXPECT_EQ(host->output().find("not after"), std::string::npos) << host->output();
}

TEST(TzkHostCtrlC, StopsAFileAfterTheInterruptedLine) {
    std::string const path = (std::filesystem::temp_directory_path() /
                              ("tzk-host-ctrlc-" + std::to_string(::getpid()) + ".m"))
                                 .string();
    std::ofstream(path) << "disp('looping'), while 1, end\ndisp('not run')\n";
    auto host = HostProcess::withPipes({path});
    ASSERT_TRUE(host->expect("looping\n"));
    host->ctrlC();
    EXPECT_EQ(host->exitCode(), 130);
    std::filesystem::remove(path);
    EXPECT_NE(host->output().find("looping\nOperation terminated by user.\n"), std::string::npos)
        << host->output();
    EXPECT_EQ(host->output().find("not run"), std::string::npos) << host->output();
    EXPECT_NE(host->errors().find("interrupted; the rest of " + path + " is not run"),
              std::string::npos)
        << host->errors();
}

}  // namespace
