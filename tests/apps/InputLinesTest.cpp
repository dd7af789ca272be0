#include "InputLines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using tzkhost::sample::InputLines;

// A line of many megabytes through a pipe, which hands it over a few kilobytes at a time: each
// byte is looked at about once in the search for its line's end, not again after every read.
TEST(InputLines, ALongLineThroughAPipeIsSearchedOnce) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    std::string const longLine(8 << 20, 'x');
    std::string const input = longLine + "\nshort\nlast";
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t const n = ::write(pipeFds[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(pipeFds[1]);
    });
    InputLines lines(pipeFds[0]);
    std::string line;
    ASSERT_EQ(lines.next(line, wake[0]), InputLines::Got::Line);
    EXPECT_EQ(line.size(), longLine.size());
    EXPECT_EQ(line, longLine);
    ASSERT_EQ(lines.next(line, wake[0]), InputLines::Got::Line);
    EXPECT_EQ(line, "short");
    ASSERT_EQ(lines.next(line, wake[0]), InputLines::Got::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(lines.next(line, wake[0]), InputLines::Got::End);
    writer.join();
    EXPECT_LE(lines.bytesSearched(), 2 * input.size());
    for (int fd : {pipeFds[0], wake[0], wake[1]}) ::close(fd);
}

}  // namespace
