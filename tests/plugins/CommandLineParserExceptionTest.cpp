/*
 * Checks how a parse error turns a command text and an offset into what the user reads: the line
 * with the error, the offset inside it and a report with a caret. One helper gives the errors the
 * same identifier and message, so that cases differ in text and offset alone. Further tests send
 * an error through copying, throwing by a base reference, an exception pointer and its base
 * classes. The report tests compare the recorded streams and the journal, and the fixture resets
 * the host state before each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/exception_ptr.hpp>

#include "services/io/NVStream.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using services::io::NVStream;
using tzk::CommandLineParserException;
using tzkhost::testing::Journal;

// The offset counts characters from the start of the whole text, beginning at 0, not from the
// start of a line.
CommandLineParserException parseError(std::u16string const& line, uint64_t offset) {
    return CommandLineParserException(line, "parse:invalidExpression", u"Invalid expression.",
                                      offset);
}

struct LineCase {
    char const* name;
    std::u16string commandLine;
    uint64_t offset;
    std::u16string errorLine;
    // May exceed the length of errorLine, since an offset past the end of the text is not clamped.
    uint64_t offsetInLine;
};

class CommandLineParserExceptionTest : public ::testing::Test {
  protected:
    void SetUp() override { tzkhost::testing::reset(); }
};

}  // namespace

TEST_F(CommandLineParserExceptionTest, FindsTheErrorLineAndTheOffsetInIt) {
    // Offsets at the start of, inside and at the end of (on the newline of) each line, and past
    // the end of the text, with and without a final newline.
    LineCase const cases[] = {
        {"line 1, start", u"a=1\nb=+\ncd", 0, u"a=1", 0},
        {"line 1, inside", u"a=1\nb=+\ncd", 2, u"a=1", 2},
        {"line 1, at its newline", u"a=1\nb=+\ncd", 3, u"a=1", 3},
        {"line 2, start", u"a=1\nb=+\ncd", 4, u"b=+", 0},
        {"line 2, inside", u"a=1\nb=+\ncd", 6, u"b=+", 2},
        {"line 2, at its newline", u"a=1\nb=+\ncd", 7, u"b=+", 3},
        {"last line, start", u"a=1\nb=+\ncd", 8, u"cd", 0},
        {"last line, inside", u"a=1\nb=+\ncd", 9, u"cd", 1},
        {"last line, at the end of the text", u"a=1\nb=+\ncd", 10, u"cd", 2},
        {"past the end of the text", u"a=1\nb=+\ncd", 13, u"cd", 5},
        {"final newline, on it", u"a=1\nb=+\n", 7, u"b=+", 3},
        {"final newline, at the end of the text", u"a=1\nb=+\n", 8, u"", 0},
        {"final newline, past the end", u"a=1\nb=+\n", 9, u"", 1},
        {"empty line between, on its newline", u"a\n\nb", 2, u"", 0},
        {"no newline at all, inside", u"x = (1", 4, u"x = (1", 4},
        {"no newline at all, past the end", u"x = (1", 8, u"x = (1", 8},
        {"empty command line", u"", 0, u"", 0},
        {"empty command line, offset past it", u"", 2, u"", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const e = parseError(c.commandLine, c.offset);
        EXPECT_EQ(e.getErrorLine(), c.errorLine);
        EXPECT_EQ(e.getOffsetInLine(), c.offsetInLine);
    }
}

TEST_F(CommandLineParserExceptionTest, CompleteCommandLineLosesOneFinalNewline) {
    EXPECT_EQ(parseError(u"a=1\nb=+\n", 6).getCompleteCommandLine(), u"a=1\nb=+");
    // One newline goes, not all of them, so a blank last line is still visible in the result.
    EXPECT_EQ(parseError(u"a\n\n", 0).getCompleteCommandLine(), u"a\n");
    EXPECT_EQ(parseError(u"a", 0).getCompleteCommandLine(), u"a");
    EXPECT_EQ(parseError(u"", 0).getCompleteCommandLine(), u"");
}

TEST_F(CommandLineParserExceptionTest, CopiesAndThrownCopiesKeepEverything) {
    auto const original = parseError(u"a=1\nb=+\n", 6);
    auto check = [](CommandLineParserException const& e) {
        EXPECT_EQ(e.getErrorLine(), u"b=+");
        EXPECT_EQ(e.getOffsetInLine(), 2u);
        EXPECT_EQ(e.getCompleteCommandLine(), u"a=1\nb=+");
        EXPECT_EQ(e.GetID(), "parse:invalidExpression");
        EXPECT_EQ(e.GetUnicodeMessageTxt(), u"Invalid expression.");
    };

    // Copy is called on the full type but returned as the base, and the caller owns it. The cast
    // below proves that the copy was not sliced down to the envelope.
    std::unique_ptr<Tolvarind::QException::QExceptionEnvelope> copy(original.Copy());
    auto const* typed = dynamic_cast<CommandLineParserException const*>(copy.get());
    ASSERT_NE(typed, nullptr);
    check(*typed);

    Tolvarind::QException::QExceptionEnvelope const& asEnvelope = original;
    bool caught = false;
    try {
        // Thrown through a base reference, where a plain throw expression would slice the object
        // to the envelope. Only a virtual throw lets the handler below match the derived type.
        asEnvelope.DoThrow();
    } catch (CommandLineParserException const& thrown) {
        caught = true;
        check(thrown);
    }
    EXPECT_TRUE(caught);

    // Through an exception pointer, as a packet's error travels between threads.
    boost::exception_ptr pointer;
    try {
        throw original;
    } catch (...) {
        // Must be taken inside the handler, while the exception is current; the pointer then keeps
        // it alive until the rethrow below.
        pointer = boost::current_exception();
    }
    caught = false;
    try {
        boost::rethrow_exception(pointer);
    } catch (CommandLineParserException const& thrown) {
        caught = true;
        check(thrown);
    }
    EXPECT_TRUE(caught);

    // Built from another text and offset, so a field that the assignment missed would still show
    // its old value.
    auto assigned = parseError(u"other", 1);
    assigned = original;
    check(assigned);
}

TEST_F(CommandLineParserExceptionTest, EveryBaseSeesTheSameError) {
    auto const e = parseError(u"b=+\n", 2);
    EXPECT_STREQ(static_cast<std::exception const&>(e).what(), "Invalid expression.");
    auto const record = static_cast<nvutil::cmddistributor::ConvertibleToRuntimeException const&>(e)
                            .getRuntimeException();
    // The status is 2 although the constructor was given none.
    EXPECT_EQ(record.getExecutionStatus(), inExecutionStatus{2});
    EXPECT_EQ(record.getMessage(), "Invalid expression.");
    EXPECT_EQ(record.getIdentifier(), "parse:invalidExpression");
}

TEST_F(CommandLineParserExceptionTest, ReportPutsACaretUnderTheErrorOnTheErrorStream) {
    parseError(u"a=1\nb=+\n", 6).ShowReport();

    // Each report line starts with one space. The offset in the line is 6 - 4 = 2, so 1 + 2 = 3
    // blanks stand before the caret.
    EXPECT_EQ(NVStream::NVErr().written(), u" b=+\n   ^\nInvalid expression.\n");
    EXPECT_EQ(NVStream::NVOut().written(), u"");

    auto const journal = Journal::entries();
    // The calls nest: suspendMore goes on before the streams are pushed and off after the pop,
    // with the buzz in between. The whole journal is compared, so an extra call or another order
    // fails too.
    EXPECT_EQ(journal, (std::vector<std::string>{"io suspendMore on", "io push NVOut NVErr",
                                                 "io buzz", "io pop NVOut", "io suspendMore off"}));
}

TEST_F(CommandLineParserExceptionTest, ReportKeepsTabsAlignedUnderTheError) {
    parseError(u"\tx = )", 5).ShowReport();
    // The caret line repeats the tab and replaces the four other characters before the error with
    // spaces, so both lines reach the same column at any tab width.
    EXPECT_EQ(NVStream::NVErr().written(), u" \tx = )\n \t    ^\nInvalid expression.\n");
}

TEST_F(CommandLineParserExceptionTest, ReportOfAnOffsetPastTheEndPutsTheCaretAfterTheLine) {
    // The caret stands one column past the end of the error line, however far the offset lies.
    parseError(u"a=1\ncd", 9).ShowReport();
    // The offset in the line is 9 - 4 = 5, but cd has two characters, so the caret follows 1 + 2 =
    // 3 blanks.
    EXPECT_EQ(NVStream::NVErr().written(), u" cd\n   ^\nInvalid expression.\n");
}
