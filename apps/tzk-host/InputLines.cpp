#include "InputLines.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tzkhost::sample {

InputLines::Got InputLines::next(std::string& line, int wakeFd) {
    for (;;) {
        // Only the bytes not searched yet: a long line that arrives in many reads is searched
        // once, not again after each read.
        size_t const newline = buffered_.find('\n', searchFrom_);
        size_t const searchedTo = newline == std::string::npos ? buffered_.size() : newline + 1;
        searched_ += searchedTo - searchFrom_;
        searchFrom_ = searchedTo;
        if (newline != std::string::npos) {
            line.assign(buffered_, start_, newline - start_);
            start_ = searchFrom_;
            return Got::Line;
        }
        if (ended_) {
            if (start_ == buffered_.size()) return Got::End;
            line.assign(buffered_, start_);
            start_ = buffered_.size();
            return Got::Line;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            continue;
        }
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
        // The lines taken already go before the buffer grows, once per read.
        buffered_.erase(0, start_);
        searchFrom_ -= start_;
        start_ = 0;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace tzkhost::sample
