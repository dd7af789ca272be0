/*
 * Splits a descriptor's bytes into lines, keeping what follows a newline, or an unfinished line,
 * in a buffer between calls, and waits in poll on the input and the wake descriptor together.
 */
#include "InputLines.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tzkhost::sample {

InputLines::Got InputLines::next(std::string& line, int wakeFd) {
    for (;;) {
        size_t const newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return Got::Line;
        }
        // Reached once no newline is left in the buffer: the input "a\nb" gives "a", then "b",
        // then End.
        if (ended_) {
            if (buffered_.empty()) return Got::End;
            line = std::move(buffered_);
            buffered_.clear();
            return Got::Line;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            continue;
        }
        // Tested before the input, so a wake wins when both are ready; the unread input stays for
        // the next call.
        if (fds[1].revents != 0) {
            // The wake descriptor does not block: read what it holds.
            char drain[64];
            while (::read(wakeFd, drain, sizeof drain) > 0) {
            }
            return Got::Woken;
        }
        if (fds[0].revents == 0) continue;
        char chunk[4096];
        ssize_t const n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace tzkhost::sample
