/*
 * Runs the sample host as a child process for each case and checks its exit code, standard output
 * and standard error as plain text. A test writes its script with file() into a folder of its own,
 * or passes -i with the input, and runHost returns once the process has ended. The captured text
 * is then searched, and where order matters the positions that at() returns are compared. The
 * expected strings carry prompts, indentation and line ends exactly, so a change in the host's
 * wording or spacing shows up here.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostProcess.hpp"

using apps_test::HostProcess;
using apps_test::HostRun;
using apps_test::runHost;

namespace {

// A folder of its own for the files of one test.
class TzkHost : public ::testing::Test {
  protected:
    // mkdtemp overwrites the X characters in place, so the pattern has to be a mutable string, and
    // dir_ takes its value only afterwards. When the call fails, ASSERT_NE leaves SetUp with dir_
    // still empty and the test body does not run.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tzk-host-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes content byte for byte: binary mode and the string's own length keep carriage returns
    // and NUL bytes. The temporary stream closes at the end of its statement, so the file is
    // complete before the host is given its path.
    std::string file(std::string const& name, std::string const& content) const {
        std::string const path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

// Where text lies in the output, so that tests can check an order.
size_t at(std::string const& output, std::string const& text) {
    // Finds the first occurrence only. A missing text fails the test but does not stop it: npos,
    // the largest size_t, goes back to the caller, so an order check with it on the left fails as
    // well.
    size_t const p = output.find(text);
    EXPECT_NE(p, std::string::npos) << "missing: " << text << "\nin:\n" << output;
    return p;
}

TEST_F(TzkHost, AFileThatCannotBeReadRunsNothingAndFails) {
    std::vector<std::pair<std::string, std::string>> const cases = {
        {dir_.string(), "cannot read " + dir_.string() + ": it is a directory"},
        {(dir_ / "missing.m").string(), "cannot read " + (dir_ / "missing.m").string()},
        // Opens, but every read fails.
        {"/proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
    };
    for (auto const& [path, message] : cases) {
        HostRun const run = runHost({path});
        EXPECT_EQ(run.exitCode, 1) << path;
        // The message only has to be contained, because the case for missing.m leaves out whatever
        // follows the path.
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << path;
    }
}

TEST_F(TzkHost, AnUnfinishedBlockAtTheEndIsReported) {
    std::string const path = file("open.m", "x = 1;\nfor k = 1:3\n  disp(k)\n");
    HostRun const ofFile = runHost({path});
    EXPECT_EQ(ofFile.exitCode, 1);
    EXPECT_NE(ofFile.errors.find(path + " ends inside a block begun at line 2, never completed: "
                                        "The 'for' block has no 'end'."),
              std::string::npos)
        << ofFile.errors;
    // Nothing of the block ran.
    EXPECT_EQ(ofFile.output.find("\n1\n"), std::string::npos) << ofFile.output;

    HostRun const ofInput = runHost({"-i"}, "disp(1)\nwhile 0\n");
    // The same mistake that gives a file exit code 1 leaves the prompt's exit code at 0; only the
    // message on standard error tells of it.
    EXPECT_EQ(ofInput.exitCode, 0);
    EXPECT_NE(ofInput.errors.find("the input ends inside a block begun at line 2, never "
                                  "completed: The 'while' block has no 'end'."),
              std::string::npos)
        << ofInput.errors;

    // A file whose blocks are all closed ends without a word.
    HostRun const closed = runHost({file("closed.m", "for k = 1:2\n  disp(k)\nend\n")});
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(closed.errors, "");
}

TEST_F(TzkHost, TheCaretOfACrlfLineStandsAtItsEnd) {
    HostRun const run = runHost({file("crlf.m", "x = \r\nabc = 2 +\r\n")});
    // Both lines are syntax errors, yet the run counts as a success, unlike a file that ends
    // inside a block.
    EXPECT_EQ(run.exitCode, 0);
    // The error line keeps its carriage return; the caret is one column past "x = ".
    EXPECT_NE(run.output.find(" x = \r\n     ^\n"), std::string::npos) << run.output;
    // The echo adds one leading space to the nine characters of "abc = 2 +", so the caret follows
    // ten spaces. Counting the carriage return as a column would move it one further.
    EXPECT_NE(run.output.find(" abc = 2 +\r\n          ^\n"), std::string::npos) << run.output;
}

TEST_F(TzkHost, ALineWithANulByteIsEchoedWhole) {
    // The length is given because a constructor from the bare literal would stop at the NUL; 11
    // counts the NUL and the b after it. The NUL lies in the script's comment, so the line still
    // evaluates to x = 1.
    std::string const line("x = 1 % a\0b", 11);
    HostRun const run = runHost({file("nul.m", line + "\n")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(">> " + line + "\nx = 1\n"), std::string::npos) << run.output;
}

TEST_F(TzkHost, AMillionTermsRunThroughAPacket) {
    // One term and 999999 times "+1" make the sum 1000000, in a single line of about two million
    // characters.
    std::string text = "x = 1";
    for (int i = 1; i < 1000000; ++i) text += "+1";
    HostRun const run = runHost({file("long.m", text + ";\ndisp(x)\n")});
    EXPECT_EQ(run.exitCode, 0);
    // The echo of the long line would flood a failure message, so only the last 300 characters are
    // shown. The min keeps the start position from wrapping below zero when the output is shorter.
    EXPECT_NE(run.output.find(">> disp(x)\n1000000\n"), std::string::npos)
        << run.output.substr(run.output.size() - std::min<size_t>(run.output.size(), 300));
}

TEST_F(TzkHost, EventsShowEveryStateOfEachRequest) {
    HostRun const run = runHost({"--events", file("two.m", "x = 1\ny = x + 1;\n")});
    EXPECT_EQ(run.exitCode, 0);
    std::string const& out = run.output;
    size_t const queued = at(out, "   [event] queued 1:1\n");
    size_t const started = at(out, "   [event] started 1:1\n");
    size_t const shown = at(out, "\nx = 1\n");
    size_t const completed = at(out, "   [event] completed 1:1\n");
    EXPECT_LT(queued, started);
    EXPECT_LT(started, shown);
    EXPECT_LT(shown, completed);
    // The second line is queued only after the first has completed: a file's lines are handed over
    // one at a time.
    EXPECT_LT(completed, at(out, "   [event] queued 2:1\n"));
    // Called for its check alone; the position is not needed.
    at(out, "   [event] completed 2:1\n");

    // Without the switch a file shows no events.
    HostRun const quiet = runHost({file("one.m", "x = 1\n")});
    EXPECT_EQ(quiet.output.find("[event]"), std::string::npos) << quiet.output;
}

TEST_F(TzkHost, TraceNamesStatusesAndModes) {
    HostRun const run = runHost({"--trace", file("one.m", "x = 1\n")});
    EXPECT_EQ(run.exitCode, 0);
    // The text in parentheses translates both ways: a mode traced by name gets its number, a
    // status traced by number gets its name.
    at(run.output,
       "TZK dequeue {\"mode\":\"bootstrap\",\"namedQueue\":\"\"} (mode 7 = bootstrap)\n");
    at(run.output, "IIP iip {\"id\":\"1:1\",\"status\":1} (status 1 = queued)\n");
    at(run.output, "IIP iip {\"id\":\"1:1\",\"status\":2} (status 2 = started)\n");
    at(run.output, "IIP iip {\"id\":\"1:1\",\"status\":11} (status 11 = result sent)\n");
    at(run.output, "IIP iip {\"id\":\"1:1\",\"status\":7} (status 7 = finished)\n");
}

TEST_F(TzkHost, TheTraceOfALongRunIsItsLastEventsAfterTheCountOfTheOthers) {
    std::string lines;
    // Enough requests to pass the 10000 events that the trace keeps, which the check for a dropped
    // count above zero confirms.
    for (int i = 0; i < 3000; ++i) lines += "x = 1;\n";
    HostRun const run = runHost({"--trace", file("long.m", lines)});
    EXPECT_EQ(run.exitCode, 0);
    std::smatch dropped;
    ASSERT_TRUE(std::regex_search(
        run.output, dropped,
        std::regex(
            "\n-- trace log --\n\\((\\d+) earlier events dropped; the last 10000 follow\\)\n")))
        << run.output.substr(run.output.size() - std::min<size_t>(run.output.size(), 300));
    // The match refers into run.output, which must stay unchanged until here. The log is all that
    // follows the notice, so its newlines count the kept events, and any output after the log
    // would break the count.
    std::string const log = run.output.substr(dropped.position() + dropped.length());
    EXPECT_GT(std::stoul(dropped[1]), 0u);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10000);
    // The kept events are the most recent ones: the last line's request ends the log.
    EXPECT_NE(log.find("IIP iip {\"id\":\"3000:1\",\"status\":7} (status 7 = finished)\n"),
              std::string::npos);
    // The opening quote before 1:1 matters: without it the identifier 2001:1 would match too.
    EXPECT_EQ(log.find("\"id\":\"1:1\""), std::string::npos);
}

TEST_F(TzkHost, ABadDispatchDelayIsReportedWithItsRangeAndRunsNothing) {
    struct Case {
        char const* value;
        std::string message;  // empty: the host runs
    };
    // Follows either message as a second line: abc is no number and 99999 lies above 60000, while
    // 250 is within the range and lets the host run.
    std::string const range =
        "tzk-host: KD_SYSTEM_DISPATCH_DELAY_MS takes whole milliseconds from 1 to 60000; 0 or "
        "unset is the default\n";
    for (Case const& c : {
             Case{"abc", "Cannot read environment variable KD_SYSTEM_DISPATCH_DELAY_MS"},
             Case{"99999",
                  "Environment variable KD_SYSTEM_DISPATCH_DELAY_MS: 99999 is out of "
                  "bounds."},
             Case{"250", ""},
         }) {
        ::setenv("KD_SYSTEM_DISPATCH_DELAY_MS", c.value, 1);
        // The host takes the variable from this process's environment, so it is set just around
        // the run and cannot reach a later one.
        HostRun const run = runHost({file("one.m", "disp(7)\n")});
        ::unsetenv("KD_SYSTEM_DISPATCH_DELAY_MS");
        if (c.message.empty()) {
            EXPECT_EQ(run.exitCode, 0) << c.value;
            EXPECT_NE(run.output.find(">> disp(7)\n7\n"), std::string::npos) << run.output;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << c.value;
        // Compared whole, not searched: nothing else may appear on standard error.
        EXPECT_EQ(run.errors,
                  "tzk-host: cannot start the queue manager: " + c.message + "\n" + range)
            << c.value;
        EXPECT_EQ(run.output, "") << c.value;
    }
}

TEST_F(TzkHost, WrongArgumentsSayWhatIsWrongOverTheUsage) {
    std::vector<std::pair<std::vector<std::string>, std::string>> const cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x", "a.m"}, "unknown option -x"},
        {{"-i", "a.m"}, "-i takes no FILE"},
        {{"a.m", "-i"}, "-i takes no FILE"},
        {{"a.m", "b.m"}, "one FILE only, and b.m is a second"},
    };
    for (auto const& [args, what] : cases) {
        HostRun const run = runHost(args);
        // Exit code 2 sets wrong arguments apart from a run that failed, which gives 1.
        EXPECT_EQ(run.exitCode, 2) << what;
        // rfind with position 0 can match only at the very start, so the message has to come first
        // and the usage directly after it.
        EXPECT_EQ(run.errors.rfind("tzk-host: " + what + "\nusage: tzk-host ", 0), 0u)
            << run.errors;
        EXPECT_EQ(run.output, "") << what;
    }
    // The help lists every switch, and is asked for either way.
    for (char const* help : {"-h", "--help"}) {
        HostRun const run = runHost({help});
        EXPECT_EQ(run.exitCode, 0) << help;
        EXPECT_EQ(run.errors, "") << help;
        // The newline and two spaces before each item require it to begin a line of the help, not
        // just to be mentioned somewhere.
        for (char const* item :
             {"\n  FILE ", "\n  -i ", "\n  --trace ", "\n  --events ", "\n  -h, --help "})
            EXPECT_NE(run.output.find(item), std::string::npos) << item << " in\n" << run.output;
    }
}

TEST_F(TzkHost, TheDebugPromptTakesTheNextLinesOfTheFileOrTheInput) {
    std::string const lines = "x = 2\nkeyboard\nx = 5\ndbcont\ndisp(x)\nfor k = 1:2\n";
    HostRun const ofFile = runHost({file("debug.m", lines)});
    EXPECT_EQ(ofFile.exitCode, 1);
    at(ofFile.output,
       ">> keyboard\n   [event] debug loop start\nK>> x = 5\nx = 5\nK>> dbcont\n"
       "   [event] debug loop end\n>> disp(x)\n5\n");
    // The lines taken at the debug prompt count in the file's line numbers.
    EXPECT_NE(ofFile.errors.find("ends inside a block begun at line 6,"), std::string::npos)
        << ofFile.errors;

    // At a prompt the input is not echoed: the terminal shows what is typed.
    HostRun const ofInput = runHost({"-i"}, lines);
    EXPECT_EQ(ofInput.exitCode, 0);
    // Without an echo the event's three-space indentation comes straight after the prompt, and "x
    // = 5" here is the displayed result, not the typed line.
    at(ofInput.output,
       ">>    [event] debug loop start\nK>> x = 5\nK>>    [event] debug loop end\n>> 5\n");
    EXPECT_NE(ofInput.errors.find("ends inside a block begun at line 6,"), std::string::npos)
        << ofInput.errors;

    // Input that ends at the debug prompt ends the debug loop, then the prompt.
    HostRun const ended = runHost({"-i"}, "keyboard, disp('after')\n");
    EXPECT_EQ(ended.exitCode, 0);
    // The rest of the interrupted command line still runs once the loop has ended, hence "after";
    // the idle prompt then meets the end of the input too.
    at(ended.output, "K>> \n   [event] debug loop end\nafter\n>> \n");
}

TEST_F(TzkHost, TheBundledSessionPlaysToItsEnd) {
    HostRun const run = runHost({});
    EXPECT_EQ(run.exitCode, 0);
    std::string const& out = run.output;
    // The session as it always was, in order.
    size_t const lines = at(out, "-- command lines at the prompt --\n>> x = 3\nx = 3\n");
    size_t const parse = at(out, " z = (1 + 2\n     ^\nParentheses or brackets do not balance.\n");
    size_t const tasks = at(out, "-- native tasks delivered from other threads --\n");
    size_t const timeOut =
        at(out, "its requester gets: status 4, stopped by its time-out of 100 ms\n");
    EXPECT_LT(lines, parse);
    EXPECT_LT(parse, tasks);
    EXPECT_LT(tasks, timeOut);
    // Two pasted lines are one request: one start, a requeue between the commands, one end.
    std::string const chain =
        "-- two lines pasted at once: one request, a chain of two commands --\n"
        ">> m = 6\n>> n = m * 7\n";
    size_t const pasted = at(out, chain);
    EXPECT_LT(timeOut, pasted);
    // A work procedure runs while a command pauses and at the idle prompt until it removes itself.
    size_t const workProc = at(out,
                               "-- a work procedure --\nregistered: result 0\npausing\nresumed\n"
                               "it ran while the command paused: yes\nit ran 20 steps at the idle "
                               "prompt and removed itself; the prompt is idle\n");
    EXPECT_LT(timeOut, workProc);
    // The back-reference requires one request number in all five events, whatever number the
    // session has reached by then.
    std::regex const events(
        "   \\[event\\] queued (\\d+):1\n   \\[event\\] started \\1:1\nm = 6\n"
        "   \\[event\\] requeued \\1:1\n   \\[event\\] reactivated \\1:1\nn = 42\n"
        "   \\[event\\] completed \\1:1\n");
    // match_continuous ties the pattern to the start of the remaining text, so the events must
    // follow the pasted lines with nothing between.
    EXPECT_TRUE(std::regex_search(out.substr(pasted + chain.size()), events,
                                  std::regex_constants::match_continuous))
        << out.substr(pasted);
    EXPECT_EQ(run.errors, "");
}

}  // namespace
