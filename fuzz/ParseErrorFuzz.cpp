// libFuzzer target for the command-line parse error.
//
// Input layout:
//   bytes 0-1  the error offset, little endian; 0xFFFF instead takes the offset from the next
//              eight bytes (little endian), so that offsets far past any text are reached.
//   the rest   the command line, decoded as UTF-8 into UTF-16 (see FuzzSupport.hpp).
//
// Each input builds the error, copies it, shows its report and checks:
//   - the error line is the line of the text that holds the offset (the line that a newline at
//     the offset ends; the last line for an offset at or past the end), and the offset in line
//     counts from that line's start;
//   - the complete command line is the text, less one final newline;
//   - the report is the error line, then a caret line of blanks and tabs ending in the pointer
//     character, then the message; the pointer stands under the error where the error lies in
//     the line (a final carriage return is not part of it), and at most one column past the
//     line's end otherwise, so nothing the report makes grows with the offset.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.hpp"
#include "services/io/NVStream.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

namespace {

using services::io::NVStream;
using tzk::CommandLineParserException;

void check(bool ok, char const* what) {
    if (!ok) fuzzsupport::fail("ParseError", what);
}

uint64_t littleEndian(uint8_t const* data, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | data[i - 1];
    return value;
}

void checkFields(CommandLineParserException const& e, std::u16string const& text, uint64_t offset) {
    // The line holding the offset: as many newlines before it as lie before the offset.
    size_t const stop = offset < text.size() ? static_cast<size_t>(offset) : text.size();
    size_t lineStart = 0;
    for (size_t i = 0; i < stop; ++i)
        if (text[i] == u'\n') lineStart = i + 1;
    size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string::npos) lineEnd = text.size();
    check(e.getErrorLine() == text.substr(lineStart, lineEnd - lineStart),
          "the error line is not the line of the offset");
    check(e.getOffsetInLine() == offset - lineStart, "the offset in line is not from its start");

    std::u16string complete = text;
    if (!complete.empty() && complete.back() == u'\n') complete.pop_back();
    check(e.getCompleteCommandLine() == complete, "the complete command line differs");
}

void checkReport(CommandLineParserException const& e) {
    tzkhost::testing::reset();
    // The report stays in the streams' record instead of reaching the process's own.
    tzkhost::testing::Interpreter::captureOutput(true);
    e.ShowReport();
    std::u16string const report = NVStream::NVErr().written();
    std::u16string const& line = e.getErrorLine();
    std::u16string const head = u" " + line + u"\n ";
    std::u16string const tail = u"\nInvalid expression.\n";
    check(report.size() >= head.size() + tail.size() + 1 &&
              report.compare(0, head.size(), head) == 0 &&
              report.compare(report.size() - tail.size(), tail.size(), tail) == 0,
          "the report is not line, caret line and message");
    std::u16string const caret =
        report.substr(head.size(), report.size() - head.size() - tail.size());
    char16_t const pointer = NVStream::NVErr().getPointerChar();
    check(caret.back() == pointer, "the caret line does not end in the pointer");
    size_t const column = caret.size() - 1;
    for (size_t i = 0; i < column; ++i)
        check(caret[i] == u' ' || caret[i] == u'\t', "the caret line holds more than blanks");
    size_t visible = line.size();
    if (visible > 0 && line[visible - 1] == u'\r') --visible;
    check(column <= visible, "the caret stands more than one column past the line's end");
    if (e.getOffsetInLine() <= visible)
        check(column == e.getOffsetInLine(), "the caret does not stand under the error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 2) return 0;
    uint64_t offset = littleEndian(data, 2);
    size_t skip = 2;
    if (offset == 0xFFFF) {
        if (size < 10) return 0;
        offset = littleEndian(data + 2, 8);
        skip = 10;
    }
    std::u16string const text = fuzzsupport::decode(data + skip, size - skip);
    CommandLineParserException const e(text, "parse:invalidExpression", u"Invalid expression.",
                                       offset);
    checkFields(e, text, offset);
    std::unique_ptr<Tolvarind::QException::QExceptionEnvelope> copy(e.Copy());
    auto const* typed = dynamic_cast<CommandLineParserException const*>(copy.get());
    check(typed != nullptr, "a copy is not a parse error");
    checkFields(*typed, text, offset);
    checkReport(*typed);
    tzkhost::testing::reset();
    return 0;
}
