// The host's streams: caret lines, and a stack of sinks and redirections above a command
// window that stays.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "foundation/text/Utf.hpp"
#include "interpreter/Output.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace {

struct CaretCase {
    std::u16string line;
    uint64_t offset;
    std::u16string caret;
};

// The caret line stands under the offset and never more than one column past the end of its
// line, so that no offset (however large) makes it longer than the line.
TEST(CaretLine, StandsUnderTheOffsetAndAtMostOneColumnPastTheLine) {
    uint64_t const huge = uint64_t{1} << 40;
    uint64_t const largest = std::numeric_limits<size_t>::max();
    CaretCase const cases[] = {
        {u"x = (1 + 2", 4, u"    ^"},
        {u"x = (1 + 2", 0, u"^"},
        {u"\tx = (", 3, u"\t  ^"},
        {u"b=+", 3, u"   ^"},
        {u"b=+", 4, u"   ^"},
        {u"b=+", huge, u"   ^"},
        {u"b=+", largest, u"   ^"},
        {u"", largest, u"^"},
        // A carriage return that ends the line is not a column of it.
        {u"x = \r", 5, u"    ^"},
        {u"x = \r", 4, u"    ^"},
        {u"x = \r", largest, u"    ^"},
        {u"\r", 1, u"^"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ioGetPointerForOffset(c.line, c.offset, u'^'), c.caret)
            << foundation::text::utf16ToUtf8(c.line) << " at " << c.offset;
    }
}

using services::io::NVStream;

// A sink that keeps what reaches it.
class KeepingSink : public services::io::NVSink {
  public:
    class Buffer : public std::basic_streambuf<char16_t> {
      public:
        std::u16string text;

      protected:
        std::streamsize xsputn(char16_t const* s, std::streamsize n) override {
            text.append(s, static_cast<size_t>(n));
            return n;
        }
    };
    boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() override {
        return buffer;
    }
    void flush() override {}
    void setDirty(bool) override {}
    std::u16string const& text() const { return buffer->text; }

    boost::shared_ptr<Buffer> buffer = boost::make_shared<Buffer>();
};

TEST(NVStreamStack, WritesTakeTheNewestWayAndTheCommandWindowStays) {
    tzkhost::testing::reset();
    tzkhost::testing::Interpreter::captureOutput(true);
    NVStream& out = NVStream::NVOut();
    auto const a = boost::make_shared<KeepingSink>();
    auto const b = boost::make_shared<KeepingSink>();

    interpreter::writeOutput(u"0");  // the interpreter's output takes the stream's way
    out.push(a);
    interpreter::writeOutput(u"1");
    out.push(NVStream::NVErr());
    out.write(u"2");  // redirected: the error stream's command window
    out.pop();
    out.push(b);
    out.write(u"3");
    // A sink taken off out of order leaves the newer one on top.
    EXPECT_TRUE(out.remove(a));
    EXPECT_FALSE(out.remove(a));
    out.write(u"4");
    out.pop();
    out.write(u"5");
    EXPECT_THROW(out.pop(), std::logic_error);

    EXPECT_EQ(a->text(), u"1");
    EXPECT_EQ(b->text(), u"34");
    EXPECT_EQ(out.written(), u"05");
    EXPECT_EQ(NVStream::NVErr().written(), u"2");
    EXPECT_EQ(tzkhost::testing::Interpreter::output(), u"05");
    EXPECT_THROW(out.push(boost::shared_ptr<services::io::NVSink>()), std::invalid_argument);
}

}  // namespace
