#pragma once

#include <cstddef>
#include <string>

namespace tzkhost::sample {

// Reads the lines of a file descriptor (a terminal, a pipe), and can be woken while it waits
// for one: the wait also watches a second descriptor. One thread at a time: the console's, or
// the debug loop's while the console waits for the command that runs it.
class InputLines {
  public:
    enum class Got { Line, End, Woken };

    explicit InputLines(int fd) : fd_(fd) {}

    // The next line without its newline (a last line without newline counts), the end of the
    // input, or Woken when wakeFd (a descriptor that does not block) became readable first; its
    // bytes are drained.
    Got next(std::string& line, int wakeFd);

    // How many bytes the search for line ends has looked at so far.
    size_t bytesSearched() const { return searched_; }

  private:
    int const fd_;
    std::string buffered_;   // read; the lines before start_ are taken
    size_t start_ = 0;       // where the next line begins in buffered_
    size_t searchFrom_ = 0;  // the bytes from start_ to here hold no newline
    bool ended_ = false;
    size_t searched_ = 0;
};

}  // namespace tzkhost::sample
