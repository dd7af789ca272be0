/*
 * Feeds command text to the interpreter and checks what comes back: displayed text, workspace
 * variables, thrown errors and journal entries. Evaluations go through eval, which clears the
 * captured output first, so each expected string covers one evaluation only. Variables are not
 * cleared between evaluations of a test, and several tests rely on that. Completeness checks take
 * a second path, inIsCodeBlockComplete, which judges a text and reports status, identifier,
 * message and offset through its arguments. Tables of cases drive most of the broad tests, and the
 * failing text is added to the failure message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "InterpTestSupport.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/Hooks.hpp"
#include "interpreter/Workspace.hpp"

using interp_test::eval;
using interp_test::u8;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;

namespace {

// Every test starts from reset host state with output capture on; eval depends on that capture,
// since it returns what Interpreter::output() holds.
class InterpreterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        Interpreter::captureOutput();
    }

    // A missing variable is recorded as a failure that names it, but the test goes on. The default
    // ArrayData then stands in for the value, so the empty optional is never read.
    static arrays::ArrayData var(std::u16string const& name) {
        auto v = inGetCurrentWorkSpacePointer()->getVariable(name);
        EXPECT_TRUE(v.has_value()) << u8(name);
        return v.value_or(arrays::ArrayData{});
    }
};

// The output is compared whole, line ends included, so a display that a semicolon suppresses is
// expected as an empty string.
struct EvalCase {
    std::u16string text;
    std::string output;
};

// The cases run in one workspace, one after the other, so a case has to assign the variables it
// reads. Several pin down how operators group: 10 - 4 - 3 is 3 from the left but would be 9 from
// the right, and 12 / 4 / 3 is 1 instead of 9. Inside brackets spacing decides: [1 -2] has two
// elements, [1 - 2] has one.
TEST_F(InterpreterTest, EvaluatesAndDisplays) {
    EvalCase const cases[] = {
        {u"x = 3", "x = 3\n"},
        {u"x = 3;", ""},
        {u"1 + 2 * 3", "ans = 7\n"},
        {u"(1 + 2) * 3", "ans = 9\n"},
        {u"10 - 4 - 3", "ans = 3\n"},
        {u"12 / 4 / 3", "ans = 1\n"},
        {u"-2 * 3 + 1", "ans = -5\n"},
        {u"1 / 3", "ans = 0.33333\n"},
        {u"x = 2; y = x * 5", "y = 10\n"},
        {u"a = 1, b = 2; c = 3", "a = 1\nc = 3\n"},
        {u"x = 7; x", "x = 7\n"},
        {u"s = 'it''s'", "s = 'it's'\n"},
        {u"disp(\"hi\")", "hi\n"},
        {u"['ab' 'cd']", "ans = 'abcd'\n"},
        {u"v = [1 2 3]", "v = 1 2 3\n"},
        {u"[1 -2]", "ans = 1 -2\n"},
        {u"[1 - 2]", "ans = -1\n"},
        {u"[]", "ans = []\n"},
        {u"v = 5:-2:1", "v = 5 3 1\n"},
        {u"sum([1 2 3])", "ans = 6\n"},
        {u"sum(1:4) + prod([2 3])", "ans = 16\n"},
        {u"numel('abc')", "ans = 3\n"},
        {u"mod(7, 3)", "ans = 1\n"},
        {u"3 > 2", "ans = 1\n"},
        {u"[1 2 3] == 2", "ans = 0 1 0\n"},
        {u"v = [4 5 6]; v(2)", "ans = 5\n"},
        {u"disp(num2str(2.5))", "2.5\n"},
        {u"% a comment\nx = 1 % and another", "x = 1\n"},
        {u"disp('\u00e9\U0001F600')", "\u00e9\U0001F600\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(eval(c.text), c.output) << u8(c.text);
    }
}

// The semicolons only hide the display. x = 2 gives y = 3, and 3 * y has no target, so its 9 goes
// to ans.
TEST_F(InterpreterTest, AssignmentsStayInTheWorkspace) {
    eval(u"x = 2; y = x + 1;\n3 * y;");
    EXPECT_EQ(var(u"x"), arrays::ArrayData::scalar(2));
    EXPECT_EQ(var(u"y"), arrays::ArrayData::scalar(3));
    EXPECT_EQ(var(u"ans"), arrays::ArrayData::scalar(9));
    // A separate evaluation still finds y, so variables outlive the text that assigned them.
    EXPECT_EQ(eval(u"y"), "y = 3\n");
}

// The identifier may be empty: error with a single argument sets the message only, while the
// two-argument form sets both.
struct ErrorCase {
    std::u16string text;
    std::string identifier;
    std::string message;
};

// The first case needs y to be undefined, so no case placed before it may assign y.
TEST_F(InterpreterTest, ErrorsCarryIdentifierAndMessage) {
    ErrorCase const cases[] = {
        {u"y + 1", "interpreter:undefined", "'y' is not a variable or a function."},
        {u"error('boom')", "", "boom"},
        {u"error('my:id', 'went wrong')", "my:id", "went wrong"},
        {u"'a' + 1", "interpreter:wrongType", "Operator '+' needs numbers."},
        {u"[1 2] + [1 2 3]", "interpreter:sizeMismatch",
         "Operator '+' needs operands of the same size."},
        {u"[1 2] * [1 2]", "interpreter:sizeMismatch", "Operator '*' needs a scalar operand."},
        {u"v = [1 2]; v(3)", "interpreter:badIndex", "Index exceeds the 2 elements of v."},
        {u"disp(1, 2)", "interpreter:tooManyInputs", "Too many input arguments for disp."},
        {u"x = disp(1)", "interpreter:tooManyOutputs", "Too many output arguments for disp."},
        {u"pause(-1)", "interpreter:invalidArgument",
         "pause needs one number of seconds, 0 or more."},
        {u"(1 + 2", "parser:unbalancedBrackets", "Parentheses or brackets do not balance."},
        {u"for i=1:3", "parser:incompleteStatement", "The 'for' block has no 'end'."},
    };
    for (auto const& c : cases) {
        // Only the envelope type is caught here. Any other exception leaves the loop and fails the
        // test, and the cases after it do not run.
        try {
            eval(c.text);
            ADD_FAILURE() << "no error for " << u8(c.text);
        } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
            EXPECT_EQ(e.GetID(), c.identifier) << u8(c.text);
            EXPECT_EQ(u8(e.GetUnicodeMessageTxt()), c.message) << u8(c.text);
            // what() has to give the same message as the UTF-16 accessor, converted to UTF-8.
            EXPECT_EQ(std::string(e.what()), c.message) << u8(c.text);
        }
    }
}

// eval throws before it can return the display, so the output is read from the interpreter
// directly. The text runs statement by statement: a is assigned and shown, error ends the run, and
// the assignment to b is not reached.
TEST_F(InterpreterTest, AnErrorStopsTheRestButKeepsWhatRan) {
    EXPECT_THROW(eval(u"a = 1, error('stop'); b = 2"), Tolvarind::QException::QExceptionEnvelope);
    EXPECT_EQ(u8(Interpreter::output()), "a = 1\n");
    EXPECT_TRUE(inGetCurrentWorkSpacePointer()->hasVariable(u"a"));
    EXPECT_FALSE(inGetCurrentWorkSpacePointer()->hasVariable(u"b"));
}

TEST_F(InterpreterTest, EmptyErrorMessageRaisesNothing) {
    EXPECT_EQ(eval(u"error('')"), "");
}

struct BlockCase {
    std::u16string text;
    std::string output;
};

// Loops take the elements of their range one at a time, characters included: [2 4 6] adds up to
// 12, 'ab' runs twice and [] not at all. An empty condition counts as false. In the continue and
// break case, 2 is skipped and the loop ends at 4, which leaves 1 and 3.
TEST_F(InterpreterTest, BlocksRunLoopsAndBranches) {
    BlockCase const cases[] = {
        {u"for i=1:3\n disp(i)\nend", "1\n2\n3\n"},
        {u"s = 0; for k = [2 4 6], s = s + k; end; s", "s = 12\n"},
        {u"for c = 'ab', disp(c), end", "a\nb\n"},
        {u"for i = [], disp(i), end", ""},
        {u"n = 0; while n < 3, n = n + 1; end, n", "n = 3\n"},
        {u"x = 5; if x < 3, disp('small'), elseif x < 10, disp('medium'), else, disp('large'), end",
         "medium\n"},
        {u"if 0, disp(1), else, disp(2), end", "2\n"},
        {u"if [], disp(1), end", ""},
        {u"for i=1:5, if i == 2, continue, end, if i == 4, break, end, disp(i), end", "1\n3\n"},
        {u"for i=1:2\n for j=1:2\n  disp(10*i+j)\n end\nend", "11\n12\n21\n22\n"},
        {u"k = 0; while 1\n k = k + 1;\n if k >= 2, break, end\nend\nk", "k = 2\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(eval(c.text), c.output) << u8(c.text);
    }
}

TEST_F(InterpreterTest, ReturnEndsTheTextAndSetsTheLocalReturn) {
    // Starts at a value that neither outcome produces, so both checks below prove that the
    // evaluation wrote it.
    int localReturn = -1;
    // The return at i == 2 leaves the loop and the whole text, so disp(2) does not run.
    EXPECT_EQ(eval(u"disp(1); for i=1:3, if i == 2, return, end, end; disp(2)", &localReturn),
              "1\n");
    EXPECT_EQ(localReturn, 1);
    // A text without return writes 0, so the 1 from the previous evaluation does not linger.
    eval(u"x = 1;", &localReturn);
    EXPECT_EQ(localReturn, 0);
}

// The loop body is empty, so the evaluator has to poll for the loop itself and not just for
// statements in it; otherwise this test would never end. The exception thrown by the poll passes
// through the evaluator with its type unchanged, and the count of exactly 50 shows that no poll
// follows the throw.
TEST_F(InterpreterTest, InterruptPollStopsAnEndlessLoop) {
    int polls = 0;
    interpreter::setInterruptPoll([&] {
        if (++polls == 50) throw std::runtime_error("interrupted");
    });
    EXPECT_THROW(eval(u"while 1\nend"), std::runtime_error);
    EXPECT_EQ(polls, 50);
}

TEST_F(InterpreterTest, PauseCallsTheHookAfterItsJournalEntry) {
    EXPECT_EQ(eval(u"pause(0.5)"), "");  // no hook: returns at once
    std::vector<double> seen;
    interpreter::setPauseHook([&](double s) {
        seen.push_back(s);
        Journal::append("hook");
    });
    eval(u"pause(2); disp(3)");
    EXPECT_EQ(seen, std::vector<double>{2});
    long p = Journal::find("pause 2");
    // Without this stop a missing entry would give p = -1, and the next check would compare the
    // hook's position with 0.
    ASSERT_GE(p, 0);
    // The hook's entry directly follows the pause entry, so the pause is journalled before the
    // hook is called.
    EXPECT_EQ(Journal::find("hook"), p + 1);
    // Both pauses count, the one without a hook as well.
    EXPECT_EQ(Journal::count("pause "), 2u);
}

// The offset counts UTF-16 units from the start of the text, and is 0 for a complete block.
struct CompletenessCase {
    std::u16string text;
    nvutil::cmddistributor::inCodeBlockStatus status;
    std::string identifier;
    uint64_t offset;
};

// An open block is reported at its keyword, and of several open ones the innermost counts: in
// "while true\n if 1\n" the line end is at 10 and the if at 12. Once an inner block is closed, the
// outer one is reported. An unclosed bracket is reported at the opening one, so "f(1, (2)" gives
// 1, and a surplus bracket at itself. A missing operand is reported where it should have begun: in
// "a=1\nb=+\n" the plus is at 6 and the error at 7.
TEST_F(InterpreterTest, JudgesCodeBlockCompleteness) {
    using namespace nvutil::cmddistributor;
    CompletenessCase const cases[] = {
        {u"", inCodeBlockComplete, "", 0},
        {u"x = 1\n", inCodeBlockComplete, "", 0},
        {u"for i=1:3\n disp(i)\nend\n", inCodeBlockComplete, "", 0},
        {u"if a, elseif b, else, end", inCodeBlockComplete, "", 0},
        {u"while 0, x = 1; end; y = 2", inCodeBlockComplete, "", 0},
        {u"for i=1:3\n", inCodeBlockIncomplete, "parser:incompleteStatement", 0},
        {u"if x > 1\n disp(1)\n", inCodeBlockIncomplete, "parser:incompleteStatement", 0},
        {u"while true\n if 1\n", inCodeBlockIncomplete, "parser:incompleteStatement", 12},
        {u"for i=1:2\n for j=1:2\n end\n", inCodeBlockIncomplete, "parser:incompleteStatement", 0},
        {u"if a\nelse\n", inCodeBlockIncomplete, "parser:incompleteStatement", 0},
        {u"x = (1 + 2", inCodeBlockInvalid, "parser:unbalancedBrackets", 4},
        {u"x = 1 + 2)", inCodeBlockInvalid, "parser:unbalancedBrackets", 9},
        {u"x = [1 2\n", inCodeBlockInvalid, "parser:unbalancedBrackets", 4},
        {u"f(1, (2)\n", inCodeBlockInvalid, "parser:unbalancedBrackets", 1},
        {u"end", inCodeBlockInvalid, "parser:unexpectedKeyword", 0},
        {u"x = 1\nend\n", inCodeBlockInvalid, "parser:unexpectedKeyword", 6},
        {u"for i=1:3\nelse\nend", inCodeBlockInvalid, "parser:unexpectedKeyword", 10},
        {u"x = 'abc", inCodeBlockInvalid, "parser:unterminatedString", 4},
        {u"x = 3 4", inCodeBlockInvalid, "parser:unexpectedText", 6},
        {u"a=1\nb=+\n", inCodeBlockInvalid, "parser:invalidExpression", 7},
        {u"x = end", inCodeBlockInvalid, "parser:invalidExpression", 4},
        {u"break", inCodeBlockInvalid, "parser:outsideLoop", 0},
        {u"x = 1 # 2", inCodeBlockInvalid, "parser:invalidCharacter", 6},
        // With CRLF line ends an error at the end of a line is at its carriage return.
        {u"x = \r\n", inCodeBlockInvalid, "parser:invalidExpression", 4},
        {u"a=1\r\nb=+\r\n", inCodeBlockInvalid, "parser:invalidExpression", 8},
        {u"x = 1\r\ny = 2\r\n", inCodeBlockComplete, "", 0},
        // A syntax error inside an open block is reported, not the open block.
        {u"for i=1:3\n x = (1\n", inCodeBlockInvalid, "parser:unbalancedBrackets", 15},
    };
    for (auto const& c : cases) {
        char id[inMessageIdBufferSize];
        // The identifier, message and offset start with leftovers, so the checks fail if the call
        // leaves one of them untouched, also for a complete block. The fill has no terminator; the
        // call must write one before std::string(id) may read the buffer.
        std::memset(id, 'x', sizeof id);
        std::u16string message = u"stale";
        uint64_t offset = 99;
        EXPECT_EQ(inIsCodeBlockComplete(c.text, id, message, &offset), c.status) << u8(c.text);
        EXPECT_EQ(std::string(id), c.identifier) << u8(c.text);
        EXPECT_EQ(offset, c.offset) << u8(c.text);
        // An incomplete block carries a message too, so an empty message means complete and
        // nothing else.
        EXPECT_EQ(message.empty(), c.status == inCodeBlockComplete) << u8(c.text);
    }
}

TEST_F(InterpreterTest, DeepNestingIsASyntaxErrorNotACrash) {
    // Both texts would otherwise get another verdict: the parentheses as unbalanced, the 5000 open
    // if blocks as incomplete. The nesting limit has to take precedence and lie below 5000.
    std::u16string deep(5000, u'(');
    char id[inMessageIdBufferSize];
    std::u16string message;
    uint64_t offset = 0;
    EXPECT_EQ(inIsCodeBlockComplete(u"x = " + deep + u"1", id, message, &offset),
              nvutil::cmddistributor::inCodeBlockInvalid);
    EXPECT_EQ(std::string(id), "parser:tooDeep");
    std::u16string loops;
    for (int i = 0; i < 5000; ++i) loops += u"if 1\n";
    EXPECT_EQ(inIsCodeBlockComplete(loops, id, message, &offset),
              nvutil::cmddistributor::inCodeBlockInvalid);
}

// A chain of a million terms: "1+1+...+1" with the given operator between the terms.
std::u16string chainOf(size_t terms, std::u16string const& op) {
    std::u16string text;
    // Room for one digit and one operator per term plus a little extra, so the text does not have
    // to grow while a million terms are appended.
    text.reserve(terms * (1 + op.size()) + 8);
    for (size_t i = 0; i < terms; ++i) {
        if (i > 0) text += op;
        text += u'1';
    }
    return text;
}

TEST_F(InterpreterTest, LongFlatChainsAreJudgedAndEvaluatedWithoutRecursion) {
    using namespace nvutil::cmddistributor;
    // A million terms: the completeness check parses and destroys the chain, the evaluation
    // folds it; neither recurses over its length.
    size_t const terms = 1000000;
    std::u16string const sum = chainOf(terms, u"+");
    char id[inMessageIdBufferSize];
    std::u16string message;
    uint64_t offset = 0;
    EXPECT_EQ(inIsCodeBlockComplete(u"x = " + sum + u";\n", id, message, &offset),
              inCodeBlockComplete);
    eval(u"x = " + sum + u";");
    // Adding ones up to a million is exact in a double, so comparing for equality is sound.
    EXPECT_EQ(var(u"x"), arrays::ArrayData::scalar(static_cast<double>(terms)));

    // The other levels are chains too; errors and open blocks around a chain are found.
    std::u16string const shortSum = chainOf(1000, u"+");
    EXPECT_EQ(inIsCodeBlockComplete(u"x = " + shortSum + u"+\n", id, message, &offset),
              inCodeBlockInvalid);
    EXPECT_EQ(std::string(id), "parser:invalidExpression");
    // The error is at the line end after the trailing plus. The prefix has 4 characters and a sum
    // of 1000 terms has 1999, so the plus is at 2003 and the offset is 2004.
    EXPECT_EQ(offset, 4 + shortSum.size() + 1);
    EXPECT_EQ(
        inIsCodeBlockComplete(u"for k = 1:2\n x = " + shortSum + u";\n", id, message, &offset),
        inCodeBlockIncomplete);
    // The product is 1, 1 < 2 gives 1, and 1 == 1 gives 1.
    eval(u"y = " + chainOf(1000, u"*") + u" < 2 == 1;");
    EXPECT_EQ(var(u"y"), arrays::ArrayData::scalar(1));
    // Folded from the left, as a nested tree would be.
    EXPECT_EQ(eval(u"10 - 2 - 3 * 2 / 4 - 1"), "ans = 5.5\n");
    // Step by step: 3 > 2 is 1, 1 > 0 is 1, 1 == 1 is 1 and 1 ~= 0 is 1.
    EXPECT_EQ(eval(u"3 > 2 > 0 == 1 ~= 0"), "ans = 1\n");
    EXPECT_THROW(eval(u"1 + 1 + 'a' * [1 2] * [1 2]"), Tolvarind::QException::QExceptionEnvelope);
}

// The second text has no end and throws, yet it is listed, so a text is journalled whether or not
// its evaluation succeeds.
TEST_F(InterpreterTest, JournalsEveryEvaluationInOrder) {
    eval(u"x = 1;");
    EXPECT_THROW(eval(u"for i=1:3\ndisp(i)\n"), Tolvarind::QException::QExceptionEnvelope);
    EXPECT_EQ(Interpreter::evaluated(),
              (std::vector<std::u16string>{u"x = 1;", u"for i=1:3\ndisp(i)\n"}));
}

TEST_F(InterpreterTest, NonAsciiTextIsJournalledInUtf8) {
    eval(u"s = '\u00e9';");
    // Position 0 holds because the evaluation makes the first entry after the reset in SetUp. The
    // narrow literal matches only if the compiler's execution character set is UTF-8.
    EXPECT_EQ(Journal::find("eval s = '\u00e9';"), 0);
}

TEST_F(InterpreterTest, ConcurrentEvaluationsInOwnWorkspacesDoNotInterfere) {
    auto work = [](int seed, inWorkSpace_tag* ws) {
        // The seed becomes a single character, so it must lie between 0 and 9. Added 200 times,
        // seed 1 gives 200 and seed 2 gives 400; shared variables would mix the two sums.
        std::u16string text = u"s = 0; for i = 1:200, s = s + " +
                              std::u16string(1, static_cast<char16_t>(u'0' + seed)) + u"; end";
        // Passes its own workspace where eval passes null for the current one. An exception thrown
        // here would leave the thread function and terminate the program.
        inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(text, nullptr, false, true, ws,
                                                            EvalSource{5});
    };
    // The workspaces must outlive the threads that hold pointers to them, and are read only after
    // both joins.
    inWorkSpace_tag a;
    inWorkSpace_tag b;
    std::thread t1(work, 1, &a);
    std::thread t2(work, 2, &b);
    t1.join();
    t2.join();
    EXPECT_EQ(a.getVariable(u"s"), arrays::ArrayData::scalar(200));
    EXPECT_EQ(b.getVariable(u"s"), arrays::ArrayData::scalar(400));
    EXPECT_EQ(Journal::count("eval "), 2u);
}

}  // namespace
