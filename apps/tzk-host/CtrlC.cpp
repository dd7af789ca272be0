#include "CtrlC.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace tzkhost::sample {

namespace {

// The write end of the pipe of the live watcher; -1 when there is none.
std::atomic<int> signalPipe{-1};

constexpr char interruptByte = 'c';
constexpr char stopByte = 'q';

// Only async-signal-safe calls here.
extern "C" void onSigint(int) {
    int const saved = errno;
    int const fd = signalPipe.load();
    if (fd >= 0) {
        char const c = interruptByte;
        ssize_t const n = ::write(fd, &c, 1);
        (void)n;
    }
    errno = saved;
}

}  // namespace

CtrlC::CtrlC(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the Ctrl-C pipe");
    signalPipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = &onSigint;
    sigemptyset(&action.sa_mask);
    // Reads and waits that the signal interrupts go on where they were.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
    watcher_ = std::thread([this] { watch(); });
}

CtrlC::~CtrlC() {
    sigaction(SIGINT, &previous_, nullptr);
    signalPipe.store(-1);
    char const c = stopByte;
    while (::write(pipe_[1], &c, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    // The pipe stays open: a handler that is still running on another thread may write to it.
}

void CtrlC::watch() {
    for (;;) {
        char c = 0;
        ssize_t const n = ::read(pipe_[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == stopByte) return;
        onInterrupt_();
    }
}

}  // namespace tzkhost::sample
