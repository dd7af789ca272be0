/*
 * Checks how command text is cut into tokens, at newlines, at a length limit or at neither, by a
 * separator alone, through a tokenizer and through the command state. Two helpers gather the
 * tokens into a vector, so that a test compares a whole split at once. Copies of a separator share
 * one limit, which is how a state can still change the cut after it has handed out its position.
 * The last test changes that limit from a second thread while the first one cuts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugins/CmdSeparator.hpp"

namespace {

using tzk::CmdSeparator;
using tzk::CmdTokenizer;
using tzk::UserEvalCommandState;

// Advances before the first read because a fresh state stands before its first command. The state
// is left at its end, so a second call on it collects nothing.
std::vector<std::u16string> commandsOf(UserEvalCommandState& state) {
    std::vector<std::u16string> out;
    for (state.advance(); !state.atEnd(); state.advance()) out.push_back(state.currentToken());
    return out;
}

// The tokenizer works on iterators into text, so text has to outlive it; the tokens are copied out
// before the return.
std::vector<std::u16string> tokensOf(std::u16string const& text, CmdSeparator const& separator) {
    CmdTokenizer tokens(text.cbegin(), text.cend(), separator);
    return {tokens.begin(), tokens.end()};
}

struct SplitCase {
    char const* name;
    std::u16string line;
    std::u16string text;
    std::vector<std::u16string> commands;
};

}  // namespace

TEST(CmdSeparator, CommandLinesSplitAtNewlinesOnly) {
    SplitCase const cases[] = {
        {"final newline added", u"a\nb", u"a\nb\n", {u"a\n", u"b\n"}},
        {"empty line is one command", u"", u"\n", {u"\n"}},
        {"blank line in between", u"a\n\nb\n", u"a\n\nb\n", {u"a\n", u"\n", u"b\n"}},
        {"semicolons are the interpreter's", u"x=1; y=2", u"x=1; y=2\n", {u"x=1; y=2\n"}},
        {"carriage return stays inside", u"a\r\nb", u"a\r\nb\n", {u"a\r\n", u"b\n"}},
        {"quotes and comments are not special", u"s='a\n%b\n", u"s='a\n%b\n", {u"s='a\n", u"%b\n"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UserEvalCommandState state(c.line);
        // A newline is appended where the text lacks a final one, and in no other case. The
        // commands joined together give this text back, so the split loses no character.
        EXPECT_EQ(state.text(), c.text);
        EXPECT_EQ(commandsOf(state), c.commands);
        // The end stays the end.
        state.advance();
        EXPECT_TRUE(state.atEnd());
    }
}

TEST(CmdSeparator, StateStartsBeforeTheFirstCommand) {
    UserEvalCommandState state(std::u16string(u"a\nb"));
    EXPECT_FALSE(state.atEnd());
    // An empty current token does not mean the end: here it is empty although atEnd is false.
    EXPECT_EQ(state.currentToken(), u"");
    EXPECT_EQ(state.getMaxLength(), CmdSeparator::kNoLimit);
    EXPECT_TRUE(state.hasMore());

    state.advance();
    EXPECT_EQ(state.currentToken(), u"a\n");
    EXPECT_TRUE(state.hasMore());
    EXPECT_EQ(state.currentToken(), u"a\n");  // hasMore moved nothing

    state.advance();
    EXPECT_EQ(state.currentToken(), u"b\n");
    EXPECT_FALSE(state.hasMore());
    state.advance();
    EXPECT_TRUE(state.atEnd());
    EXPECT_FALSE(state.hasMore());
}

TEST(CmdSeparator, StateWithoutPacketHasNoCommands) {
    UserEvalCommandState state(boost::none);
    EXPECT_EQ(state.text(), u"");
    // No packet differs from an empty line: an empty line still gives one command, a lone newline,
    // while this gives none.
    EXPECT_TRUE(state.atEnd());
    EXPECT_FALSE(state.hasMore());
    EXPECT_TRUE(commandsOf(state).empty());
}

TEST(CmdSeparator, LimitCutsTokensAndTheRestStartsTheNext) {
    // The limit is reached before the newline is seen: six letters fill two cuts of three, and the
    // newline is left as a token of its own.
    EXPECT_EQ(tokensOf(u"abcdef\n", CmdSeparator(true, 3)),
              (std::vector<std::u16string>{u"abc", u"def", u"\n"}));
    EXPECT_EQ(tokensOf(u"abcdefg", CmdSeparator(false, 3)),
              (std::vector<std::u16string>{u"abc", u"def", u"g"}));
    // With false as the first argument a newline is an ordinary character, so only the limit or
    // the end of the text cuts.
    EXPECT_EQ(tokensOf(u"a\nb", CmdSeparator(false, CmdSeparator::kNoLimit)),
              (std::vector<std::u16string>{u"a\nb"}));
    EXPECT_TRUE(tokensOf(u"", CmdSeparator(false, CmdSeparator::kNoLimit)).empty());
}

TEST(CmdSeparator, LimitZeroYieldsAnEmptyTokenAndConsumesNothing) {
    std::u16string const text = u"ab\n";
    CmdSeparator const separator(true, 0);
    auto next = text.cbegin();
    std::u16string token = u"stale";
    // The call reports success without moving next, so a loop that runs until false would spin at
    // limit 0. An empty token is the sign to stop.
    EXPECT_TRUE(separator(next, text.cend(), token));
    EXPECT_EQ(token, u"");
    EXPECT_EQ(next, text.cbegin());
}

TEST(CmdSeparator, CopiesShareTheLimit) {
    CmdSeparator master(true, CmdSeparator::kNoLimit);
    CmdSeparator copy(master);
    CmdSeparator assigned(false, 5);
    assigned = master;
    // Set after both copies were made, so they can only see 2 through shared storage; assigned has
    // given up its own 5.
    master.setMaxLength(2);
    EXPECT_EQ(copy.getMaxLength(), 2u);
    EXPECT_EQ(assigned.getMaxLength(), 2u);
    // The assigned copy took the strategy too.
    EXPECT_EQ(tokensOf(u"abc\nd", assigned), (std::vector<std::u16string>{u"ab", u"c\n", u"d"}));
}

// The state's master separator steers the position it handed out.
TEST(CmdSeparator, StateLimitSteersThePosition) {
    UserEvalCommandState state(std::u16string(u"abc\nd"));
    state.setMaxLength(2);
    // The state adds the final newline before cutting, so the last token is d with a newline,
    // where the bare separator above gave d alone.
    EXPECT_EQ(commandsOf(state), (std::vector<std::u16string>{u"ab", u"c\n", u"d\n"}));
}

// A limit change from another thread never interleaves with a cut: every token is either
// empty (limit 0) or a whole line.
TEST(CmdSeparator, LimitChangesAndCutsDoNotInterleave) {
    std::u16string const text = u"line one\nline two\n";
    CmdSeparator master(true, CmdSeparator::kNoLimit);
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 2000; ++i) master.setMaxLength(i % 2 ? 0 : CmdSeparator::kNoLimit);
        // The last pass, i = 1999, leaves the limit at 0, so it is lifted again before done is
        // set; otherwise the remaining rounds would see empty tokens only.
        master.setMaxLength(CmdSeparator::kNoLimit);
        done = true;
    });
    CmdSeparator const copy(master);
    int rounds = 0;
    // At least ten rounds run, even if the other thread finishes before the first.
    while (!done || rounds < 10) {
        auto next = text.cbegin();
        std::u16string token;
        while (copy(next, text.cend(), token)) {
            ASSERT_TRUE(token.empty() || token == u"line one\n" || token == u"line two\n");
            if (token.empty()) break;  // limit 0: nothing consumed
        }
        ++rounds;
    }
    toggler.join();
}
