#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "InputLines.hpp"
#include "SampleHost.hpp"

namespace tzkhost::sample {

// The client of the command window: shows a prompt, delivers each typed line as a command
// line and waits for its answer. A line that leaves a block open gets the continuation prompt.
// A command that enters the debugger (keyboard) gets the debug prompt "K>> ": the next lines of
// the same input (the prompt's input, the file, or in the bundled session the lines given with
// debugInput) run in the nested debug loop until "dbcont", or until the input ends.
// Ctrl-C interrupts the line that runs (at the debug prompt it leaves the loop, and the command
// ends with the interrupt error); at an idle prompt it drops an unfinished block, and a second
// one in a row leaves.
//
// Threads: interrupt() is called on the Ctrl-C watcher thread, the debug loop on the
// interpreter's thread while the main thread waits for the command that entered it; everything
// else on the main thread.
class Console {
  public:
    explicit Console(SampleHost& host);
    ~Console();
    Console(Console const&) = delete;
    Console& operator=(Console const&) = delete;

    // One line as if typed: echoed after the prompt, then run.
    void typed(std::string const& utf8Line);
    // Lines pasted at once: echoed, then delivered together as one command line, which the
    // queue runs as a chain of commands with one answer.
    void pasted(std::vector<std::string> const& utf8Lines);
    // Reads and runs lines from fd until the end of the input or a second Ctrl-C in a row at
    // the idle prompt.
    void interactive(int fd);
    // Runs the lines of a file, each echoed after its prompt (a debug prompt takes the next
    // ones). The exit status: 0; 1 when the
    // file ends inside an unfinished block; 130 when Ctrl-C stopped it (the rest is not run).
    int runFile(std::vector<std::string> lines, std::string const& name);

    // Ctrl-C. Any thread.
    void interrupt();
    // The lines to type at the next debug prompts.
    void debugInput(std::vector<std::string> const& lines);

  private:
    enum class Mode { Session, Prompt, File };

    // Reads and runs the input's lines; true when the input ended, false when Ctrl-C twice in a
    // row at the idle prompt left.
    bool promptLoop(InputLines& input);
    // Delivers text as one command line and waits for its answer.
    void runText(std::u16string const& text);
    char const* prompt() const;
    // Says on the error stream that the input ended inside an unfinished block; false when no
    // block is open.
    bool reportUnfinishedBlock(std::string const& where) const;
    void dropUnfinishedBlock();
    // The nested debug loop, on the interpreter's thread.
    void debugLoop();
    // The next line for the debug prompt; false when the input ended or Ctrl-C came first.
    bool nextDebugLine(std::string& line);
    // The next of the lines queued for the file or the bundled session's debug prompt; false when
    // none is left.
    bool takeQueuedLine(std::string& line);

    SampleHost& host_;
    int wake_[2] = {-1, -1};  // fixed at construction: wakes the idle prompt
    size_t lineNumber_ = 0;   // main thread only: lines taken so far
    size_t blockStart_ = 0;   // main thread only: line where the open block began, 0 for none

    mutable std::mutex mutex_;
    Mode mode_ = Mode::Session;  // guarded by mutex_
    bool busy_ = false;          // guarded by mutex_: a line is delivered and not yet answered
    bool interrupted_ = false;   // guarded by mutex_: Ctrl-C while running a file
    int idleInterrupts_ = 0;     // guarded by mutex_: Ctrl-C in a row at the idle prompt
    // The input of the prompt (Mode::Prompt): read by the main thread, and by the debug loop
    // while the main thread waits for the command that runs it.
    InputLines* input_ = nullptr;    // guarded by mutex_
    bool atDebugPrompt_ = false;     // guarded by mutex_: the debug loop waits for input_
    size_t debugLinesTaken_ = 0;     // guarded by mutex_: by the debug loop, not yet counted
    std::deque<std::string> lines_;  // guarded by mutex_: a file's lines, or the debug input
};

// Prints UTF-16 text on the console in UTF-8.
void printText(std::u16string const& text);

}  // namespace tzkhost::sample
