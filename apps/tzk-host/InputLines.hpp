#pragma once

#include <string>

namespace tzkhost::sample {

// Reads the lines of a file descriptor (a terminal, a pipe), and can be woken while it waits
// for one: the wait also watches a second descriptor. Main thread only.
class InputLines {
  public:
    enum class Got { Line, End, Woken };

    explicit InputLines(int fd) : fd_(fd) {}

    // The next line without its newline (a last line without newline counts), the end of the
    // input, or Woken when wakeFd (a descriptor that does not block) became readable first; its
    // bytes are drained.
    Got next(std::string& line, int wakeFd);

  private:
    int const fd_;
    std::string buffered_;
    bool ended_ = false;
};

}  // namespace tzkhost::sample
