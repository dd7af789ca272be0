#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace tzkhost::sample {

// Turns Ctrl-C (SIGINT) into calls of a handler on a thread of its own, where it may take
// locks and print: the signal handler itself only writes a byte to a pipe. While an object
// lives, SIGINT no longer ends the process; the previous disposition comes back when it ends.
//
// Threads: the handler runs on the watcher thread, one call per Ctrl-C, never after the
// destructor has returned.
class CtrlC {
  public:
    explicit CtrlC(std::function<void()> onInterrupt);
    ~CtrlC();
    CtrlC(CtrlC const&) = delete;
    CtrlC& operator=(CtrlC const&) = delete;

  private:
    void watch();

    std::function<void()> const onInterrupt_;  // fixed at construction
    int pipe_[2] = {-1, -1};                   // fixed at construction; never closed
    struct sigaction previous_ {};             // fixed at construction
    std::thread watcher_;
};

}  // namespace tzkhost::sample
