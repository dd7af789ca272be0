#pragma once

#include <deque>
#include <istream>
#include <mutex>
#include <string>
#include <vector>

#include "SampleHost.hpp"

namespace tzkhost::sample {

// The client of the command window: shows a prompt, delivers each typed line as a command
// line and waits for its answer. A line that leaves a block open gets the continuation prompt.
// A command that enters the debugger (keyboard) gets the debug prompt "K>> ": the lines typed
// there run in the nested debug loop until "dbcont".
class Console {
  public:
    explicit Console(SampleHost& host);
    ~Console();
    Console(Console const&) = delete;
    Console& operator=(Console const&) = delete;

    // One line as if typed: echoed after the prompt, then run.
    void typed(std::string const& utf8Line);
    // Lines as if typed one after the other; a debug loop takes its lines from them too.
    void play(std::vector<std::string> const& lines);
    // Reads and runs lines until the end of the input.
    void interactive(std::istream& in);

  private:
    void runLine(std::string const& utf8Line);
    char const* prompt() const;
    // The nested debug loop, on the interpreter's thread.
    void debugLoop();
    bool nextDebugLine(std::string& line);

    SampleHost& host_;
    std::mutex mutex_;                // the script and the input, read by the debug loop
    std::deque<std::string> script_;  // guarded by mutex_
    std::istream* input_ = nullptr;   // guarded by mutex_
};

// Prints UTF-16 text on the console in UTF-8.
void printText(std::u16string const& text);

}  // namespace tzkhost::sample
