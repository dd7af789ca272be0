#pragma once

#include <istream>
#include <string>

#include "SampleHost.hpp"

namespace tzkhost::sample {

// The client of the command window: shows a prompt, delivers each typed line as a command
// line and waits for its answer. A line that leaves a block open gets the continuation prompt.
class Console {
  public:
    explicit Console(SampleHost& host) : host_(host) {}

    // One line as if typed: echoed after the prompt, then run.
    void typed(std::string const& utf8Line);
    // Reads and runs lines until the end of the input.
    void interactive(std::istream& in);

  private:
    void runLine(std::string const& utf8Line);
    char const* prompt() const;

    SampleHost& host_;
};

// Prints UTF-16 text on the console in UTF-8.
void printText(std::u16string const& text);

}  // namespace tzkhost::sample
