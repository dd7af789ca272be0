/*
 * Tests the plugin that evaluates typed text: it splits a request into lines, echoes each line to
 * the diary and hands it to an evaluation function. Text of an unfinished block is kept in the
 * queue manager, so a later plugin can continue it, and the tests follow that pending text through
 * completion, errors and non-zero statuses. The fixture sets up a queue manager, a virtual machine
 * scope with the same identifiers, and a workspace. Tests either pass their own evaluation
 * function to runCommand or call execute, which uses the plugin's own.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "Tolvarind/QException.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Workspace.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/CommandLineChecks.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzk/Status.hpp"
#include "tzk/UserEvalPlugin.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"

using namespace tzk;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::inCodeBlockInvalid;
using nvutil::vm::VirtualMachineScope;
using tzkhost::testing::Interpreter;

namespace {

// Makes runCommand callable from the tests, so that they can choose the evaluation function and
// the queue manager, which execute does not take as arguments.
class TestPlugin : public UserEvalPlugin {
  public:
    using UserEvalPlugin::runCommand;
    using UserEvalPlugin::UserEvalPlugin;
};

boost::shared_ptr<EvalIIP const> line(std::u16string text) {
    return boost::make_shared<EvalIIP const>(std::move(text));
}

// What the host's evaluation of typed text does: report an incomplete or invalid block, then
// evaluate through the plugin.
inExecutionStatus hostEvaluation(InternalEvalPlugin& plugin, std::u16string const& text,
                                 inWorkSpace_tag* const ws) {
    // Has to come first: it throws for an incomplete or invalid block, so the evaluation below
    // only starts on a whole one.
    checkCompleteAndValid(text);
    return plugin.inEvalCmdWithLocalReturn(text, ws);
}

class UserEval : public ::testing::Test {
  protected:
    // The reset comes before the queue manager is created and the output captured, so that it
    // cannot undo either of them.
    void SetUp() override {
        tzkhost::testing::reset();
        tzk_ = DefaultTzk::create(WylID(3), BvnID(1));
        Interpreter::captureOutput();
    }

    // Runs the next command of plugin as a packet's run does.
    std::unique_ptr<cmddistributor::IIPResult> run(TestPlugin& plugin,
                                                   EvalFunction const& fn = hostEvaluation) {
        return plugin.runCommand(*tzk_, fn, &ws_);
    }

    // Uses the same identifiers as the queue manager made in SetUp. Being declared first, it is
    // destroyed last and still stands when tzk_ is released.
    VirtualMachineScope scope_{WylID(3), BvnID(1)};
    std::shared_ptr<DefaultTzk> tzk_;
    inWorkSpace_tag ws_;
};

}  // namespace

TEST(UserEvalCommands, WalkTheLineOneCommandAtATime) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> commands;
    };
    // A newline ends a command and stays part of it, and a last line without one gets it added. A
    // final newline does not start another command, a carriage return is kept, and a semicolon
    // does not split: "x=1; y=2" is a single command.
    for (Case const& c : std::vector<Case>{
             {u"a\nb", {u"a\n", u"b\n"}},
             {u"", {u"\n"}},
             {u"a\n\nb\n", {u"a\n", u"\n", u"b\n"}},
             {u"x=1; y=2", {u"x=1; y=2\n"}},
             {u"a\r\nb", {u"a\r\n", u"b\n"}},
         }) {
        UserEvalPlugin plugin(line(c.text));
        // The second pass shows that resetToken goes back to the first command, even after the end
        // was reached.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::u16string> seen;
            std::vector<bool> more;
            // An empty string can mark the end because an empty line still comes back as "\n".
            for (std::u16string cmd = plugin.getNextCommand(); !cmd.empty();
                 cmd = plugin.getNextCommand()) {
                seen.push_back(cmd);
                more.push_back(plugin.hasMoreCmds());
            }
            EXPECT_EQ(seen, c.commands);
            // hasMoreCmds already answers false once the last command has been handed out, so
            // three commands give true, true, false.
            std::vector<bool> expectedMore(c.commands.size(), true);
            expectedMore.back() = false;
            EXPECT_EQ(more, expectedMore);
            EXPECT_EQ(plugin.getNextCommand(), u"");
            EXPECT_FALSE(plugin.hasMoreCmds());
            plugin.resetToken();
        }
    }
    // Without a request there is nothing to walk.
    auto feval = boost::make_shared<nvutil::cmddistributor::FEvalIIP const>(u"f", 0);
    UserEvalPlugin empty(PluginOptions(feval, IDType(1, 1), WylID(3), WhenToDequeue(3), u""));
    EXPECT_FALSE(empty.hasMoreCmds());
    EXPECT_EQ(empty.getNextCommand(), u"");
}

TEST_F(UserEval, EachCommandIsEchoedAndEvaluatedAsTyped) {
    TestPlugin plugin(
        PluginOptions(line(u"a = 1;\nb = 2;"), IDType(4, 5), WylID(3), WhenToDequeue(3), u""));
    for (std::u16string cmd : {u"a = 1;\n", u"b = 2;\n"}) {
        auto result = run(plugin);
        EXPECT_EQ(result->getID(), IDType(4, 5));
        EXPECT_EQ(result->getStatus(), 0);
        EXPECT_EQ(Interpreter::evaluated().back(), cmd);
    }
    EXPECT_EQ(Interpreter::diary(), u"a = 1;\nb = 2;\n");
    EXPECT_EQ(Interpreter::usageLog(), (std::vector<std::u16string>{u"a = 1;\n", u"b = 2;\n"}));
    EXPECT_TRUE(ws_.hasVariable(u"b"));
    // Past the last command the plugin evaluates an empty line, echoed with a newline.
    run(plugin, [](InternalEvalPlugin&, std::u16string const&, inWorkSpace_tag* const) {
        // Stands in for the real evaluation, so this call shows only the echo. It adds the one
        // extra newline at the end of the diary.
        return inExecutionStatus(0);
    });
    EXPECT_EQ(Interpreter::diary(), u"a = 1;\nb = 2;\n\n");
}

TEST_F(UserEval, TypedTextReachesTheDiagnosticLogOnlyAtItsLevel) {
    tzkhost::testing::captureLogs();
    // Counts over the records of all loggers, so typed text leaking through any other logger would
    // be noticed too.
    auto const mentions = [] {
        size_t n = 0;
        for (auto const& r : tzkhost::testing::capturedLogs())
            if (r.text.find("secret") != std::string::npos) ++n;
        return n;
    };
    TestPlugin quiet(line(u"secret = 1;"));
    run(quiet);
    EXPECT_EQ(mentions(), 0u);
    // The usage log keeps it, in memory.
    EXPECT_EQ(Interpreter::usageLog(), std::vector<std::u16string>{u"secret = 1;\n"});

    // Only now is level 8 enabled for this logger. The earlier run left no trace, so the total of
    // one below belongs to the second command alone.
    tzkhost::testing::setLogLevelMask("tzk::UserEvalPlugin", 8);
    TestPlugin logged(line(u"secret = 2;"));
    run(logged);
    auto const records = tzkhost::testing::capturedLogs("tzk::UserEvalPlugin");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 8u);
    EXPECT_NE(records[0].text.find(" executing user command secret = 2;"), std::string::npos);
    EXPECT_EQ(mentions(), 1u);
}

TEST_F(UserEval, PendingTextAcrossIncompleteContinuedCompleteFailedAndNonZeroLines) {
    // What the evaluation of each line does; every kind records the text it was handed.
    enum class Eval { host, interpreterError, status3, none };
    enum class Outcome { result, incomplete, parseError, interpreterError, noFunction };
    struct Step {
        std::u16string line;
        Eval eval;
        Outcome outcome;
        int status;                      // of the result, for Outcome::result
        std::u16string evaluated;        // the joined text handed to the evaluation
        std::u16string pending;          // the pending text afterwards
        std::optional<int> blockStatus;  // the code-block status afterwards, when it is set
    };
    // Registered for the joined text of two steps. "while 1" alone is still incomplete, and the
    // error appears only when "a = +" is appended to it.
    Interpreter::setCodeBlockStatus(u"while 1\na = +\n", inCodeBlockInvalid, "parser:syntax",
                                    u"bad", 12);
    // The steps run in this order against one queue manager, so the pending text of one step is
    // the start of the next step's evaluated text. Moving or removing a step changes what the
    // following ones are handed.
    Step const steps[] = {
        // incomplete, continued, then complete
        {u"for i=1:3", Eval::host, Outcome::incomplete, 0, u"for i=1:3\n", u"for i=1:3\n", 1},
        {u"x = i;", Eval::host, Outcome::incomplete, 0, u"for i=1:3\nx = i;\n",
         u"for i=1:3\nx = i;\n", 1},
        {u"end", Eval::host, Outcome::result, 0, u"for i=1:3\nx = i;\nend\n", u"", 0},
        // an interpreter error after an incomplete line: the next line starts a new block
        {u"for k=1:2", Eval::host, Outcome::incomplete, 0, u"for k=1:2\n", u"for k=1:2\n", 1},
        {u"oops", Eval::interpreterError, Outcome::interpreterError, 0, u"for k=1:2\noops\n", u"",
         std::nullopt},
        // a syntax error in the joined text
        {u"while 1", Eval::host, Outcome::incomplete, 0, u"while 1\n", u"while 1\n", 1},
        {u"a = +", Eval::host, Outcome::parseError, 0, u"while 1\na = +\n", u"", 0},
        // a non-zero status is a normal end
        {u"if 1", Eval::host, Outcome::incomplete, 0, u"if 1\n", u"if 1\n", 1},
        {u"three", Eval::status3, Outcome::result, 3, u"if 1\nthree\n", u"", std::nullopt},
        {u"seven", Eval::status3, Outcome::result, 3, u"seven\n", u"", std::nullopt},
        // no evaluation function
        {u"if 1", Eval::host, Outcome::incomplete, 0, u"if 1\n", u"if 1\n", 1},
        {u"x", Eval::none, Outcome::noFunction, 0, u"", u"", std::nullopt},
    };

    std::u16string handed;
    auto const recorded = [&handed](EvalFunction fn) -> EvalFunction {
        // Copies fn, since the parameter of recorded is gone by the time the wrapper runs. The
        // text is stored before the call, so it is known even when the evaluation throws.
        return [&handed, fn](InternalEvalPlugin& plugin, std::u16string const& text,
                             inWorkSpace_tag* const ws) {
            handed = text;
            return fn(plugin, text, ws);
        };
    };
    // The order has to match the enumerators of Eval, because a step's value is used as the index.
    // The last entry is left unwrapped, so calling it throws before any text is recorded, and
    // handed stays empty.
    EvalFunction const fns[] = {
        recorded(hostEvaluation),
        recorded([](InternalEvalPlugin&, std::u16string const&, inWorkSpace_tag* const)
                     -> inExecutionStatus { interpreter::throwEvalError("test:oops", u"broken"); }),
        recorded([](InternalEvalPlugin&, std::u16string const&, inWorkSpace_tag* const) {
            return inExecutionStatus(3);
        }),
        EvalFunction(),
    };

    std::u16string diary;
    for (Step const& step : steps) {
        SCOPED_TRACE(fl::i18n::to_string(step.line));
        handed.clear();
        // A value the evaluations here do not set, so a step that leaves the status untouched
        // still shows -1 afterwards. The steps with no blockStatus expect just that.
        mnSetCodeBlockStatus(-1);
        // A new plugin for every line, so text carried from one line to the next can only come
        // from the queue manager.
        TestPlugin plugin(line(step.line));
        Outcome outcome = Outcome::result;
        int status = -1;
        try {
            status = run(plugin, fns[static_cast<int>(step.eval)])->getStatus();
        } catch (IncompleteCommandException const&) {
            outcome = Outcome::incomplete;
        } catch (CommandLineParserException const& e) {
            outcome = Outcome::parseError;
            // The exception carries the joined text without its final newline, although the
            // evaluation was handed "while 1\na = +\n".
            EXPECT_EQ(e.getCompleteCommandLine(), u"while 1\na = +");
        } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
            outcome = Outcome::interpreterError;
            EXPECT_EQ(e.GetID(), "test:oops");
        } catch (boost::bad_function_call const&) {
            outcome = Outcome::noFunction;
        }
        EXPECT_EQ(outcome, step.outcome);
        if (outcome == Outcome::result) {
            EXPECT_EQ(status, step.status);
        }
        EXPECT_EQ(handed, step.evaluated);
        EXPECT_EQ(tzk_->getIncompleteCommand(), step.pending);
        EXPECT_EQ(mnGetCodeBlockStatus(), step.blockStatus.value_or(-1));
        // Added whatever the outcome was, because a line is echoed even when its evaluation throws
        // or there is no function to call.
        diary += step.line + u"\n";
    }
    // The complete loop ran; only the lines themselves reached the diary.
    EXPECT_EQ(ws_.getVariable(u"x"), arrays::ArrayData::scalar(3.0));
    // Had the joined text been echoed, the lines of a continued block would appear here more than
    // once.
    EXPECT_EQ(Interpreter::diary(), diary);
}

TEST_F(UserEval, ChecksOfCompletenessAndValidity) {
    Interpreter::setCodeBlockStatus(u"a = +", inCodeBlockInvalid, "parser:syntax", u"bad", 4);
    tzk_->setIncompleteCommand(u"pending");
    mnSetExecutionStatus(inExecutionStatus(0));
    // checkComplete looks only for an unfinished block. Invalid text passes, clears the pending
    // text and leaves the execution status at 0.
    EXPECT_NO_THROW(checkComplete(u"a = +"));
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
    EXPECT_EQ(mnGetCodeBlockStatus(), 0);
    EXPECT_EQ(mnGetExecutionStatus(), 0);

    tzk_->setIncompleteCommand(u"pending");
    try {
        // The same text is refused here, and the identifier, message and offset registered above
        // come back in the exception.
        checkCompleteAndValid(u"a = +");
        FAIL() << "no exception";
    } catch (CommandLineParserException const& e) {
        EXPECT_EQ(e.GetID(), "parser:syntax");
        EXPECT_EQ(e.GetUnicodeMessageTxt(), u"bad");
        EXPECT_EQ(e.getOffsetInLine(), 4u);
    }
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
    // The execution status moves from 0 to 1, unlike after checkComplete, while the pending text
    // is cleared in both cases.
    EXPECT_EQ(mnGetExecutionStatus(), 1);

    // An incomplete block leaves the pending text alone.
    tzk_->setIncompleteCommand(u"pending");
    // Incomplete text may still be continued, so both checks throw without clearing what is
    // pending. Only the complete line below clears it.
    EXPECT_THROW(checkComplete(u"while 1"), IncompleteCommandException);
    EXPECT_THROW(checkCompleteAndValid(u"while 1"), IncompleteCommandException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"pending");
    EXPECT_EQ(mnGetCodeBlockStatus(), 1);
    EXPECT_NO_THROW(checkCompleteAndValid(u"a = 1"));
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
}

// Does not use the fixture, because its SetUp would create the queue manager whose absence is
// tested here.
TEST(UserEvalWithoutManager, IsAClearError) {
    tzkhost::testing::reset();
    UserEvalPlugin plugin(line(u"a = 1;"));
    EXPECT_THROW(plugin.execute(nullptr), std::logic_error);
    EXPECT_THROW(clearIncompleteCommand(), std::logic_error);
    // The error has to come before any evaluation, so the typed command must not have run.
    EXPECT_TRUE(Interpreter::evaluated().empty());
}

TEST(UserEvalRegistry, BuiltInTypesMakeTheirPlugins) {
    PluginOptions options(line(u"a"), IDType(1, 2), WylID(3), WhenToDequeue(3), u"");
    auto user = createRegisteredPlugin("user eval", options, WylID(3));
    EXPECT_NE(dynamic_cast<UserEvalPlugin*>(user.get()), nullptr);
    auto internal = createRegisteredPlugin("nonwyl internal eval", options, WylID(3));
    ASSERT_NE(dynamic_cast<InternalEvalPlugin*>(internal.get()), nullptr);
    // The cast to InternalEvalPlugin alone would not rule out a user eval plugin, so this second
    // cast tells the two types apart.
    EXPECT_EQ(dynamic_cast<UserEvalPlugin*>(internal.get()), nullptr);
    EXPECT_EQ(internal->getID(), IDType(1, 2));
}

TEST_F(UserEval, ExecuteRunsThroughTheCurrentQueueManager) {
    UserEvalPlugin plugin(line(u"a = 1;\nfor i=1:2"));
    // One call to execute runs one command: the first takes "a = 1;" and the next call goes on
    // with the unfinished loop.
    EXPECT_EQ(plugin.execute(&ws_)->getStatus(), 0);
    EXPECT_TRUE(ws_.hasVariable(u"a"));
    // The bottom evaluation function reports an incomplete block as a parse error, which clears
    // the pending text like any other failure.
    EXPECT_THROW(plugin.execute(&ws_), CommandLineParserException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
}
