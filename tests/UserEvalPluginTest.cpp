/*
 * Takes typed lines through the user-eval plugin: they are split into commands, echoed to the
 * diary, joined to pending incomplete text and evaluated. Most tests use a fixture that enters a
 * context, creates its queue manager and runs one command per call with a chosen evaluation
 * function. The pending text lives in the queue manager and not in the plugin, so a block begun by
 * one plugin can be finished by another. The tests then compare the pending text, the status
 * values, the diary and the workspace after each outcome.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "DefaultTzk.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Workspace.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "tzk/CommandLineChecks.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/PluginRegistry.hpp"
#include "tzk/Status.hpp"
#include "tzk/UserEvalPlugin.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

using namespace tzk;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::inCodeBlockInvalid;
using nvutil::vm::VirtualMachineScope;
using tzkhost::testing::Interpreter;

namespace {

// Makes the protected runCommand callable, so that a test can pass its own manager and evaluation
// function where execute would use the current ones.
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
    // Throws for an incomplete or invalid block, so such text never gets to the evaluation below.
    checkCompleteAndValid(text);
    return plugin.inEvalCmdWithLocalReturn(text, ws);
}

class UserEval : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        tzk_ = DefaultTzk::create(WylID(3), BvnID(1));
        Interpreter::captureOutput();
    }

    // Runs the next command of plugin as a packet's run does.
    std::unique_ptr<cmddistributor::IIPResult> run(TestPlugin& plugin,
                                                   EvalFunction const& fn = hostEvaluation) {
        // Every command of a test shares ws_, so variables set by one command can be checked after
        // later ones.
        return plugin.runCommand(*tzk_, fn, &ws_);
    }

    // Declared before tzk_, so the context is entered before the manager is created and left only
    // after the fixture has released its reference to it.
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
    // The rows fix the splitting rules: a missing final newline is added, but a final newline that
    // is there starts no further command. Empty text is still one command, a blank line is a
    // command of its own, semicolons do not split, and a carriage return stays in the command.
    for (Case const& c : std::vector<Case>{
             {u"a\nb", {u"a\n", u"b\n"}},
             {u"", {u"\n"}},
             {u"a\n\nb\n", {u"a\n", u"\n", u"b\n"}},
             {u"x=1; y=2", {u"x=1; y=2\n"}},
             {u"a\r\nb", {u"a\r\n", u"b\n"}},
         }) {
        UserEvalPlugin plugin(line(c.text));
        // The second pass must see the same commands again, which shows that resetToken goes back
        // to the start even after the end was passed.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::u16string> seen;
            std::vector<bool> more;
            // An empty string can serve as the end mark because each command includes its newline,
            // so even a blank line comes back non-empty.
            for (std::u16string cmd = plugin.getNextCommand(); !cmd.empty();
                 cmd = plugin.getNextCommand()) {
                seen.push_back(cmd);
                more.push_back(plugin.hasMoreCmds());
            }
            EXPECT_EQ(seen, c.commands);
            // hasMoreCmds is asked after each command was taken, so it must be true for all but
            // the last. For "a\nb" that gives true, false.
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
    // The packet is a function call and carries no command text. That differs from empty text,
    // which yields one command holding just a newline.
    UserEvalPlugin empty(PluginOptions(feval, IDType(1, 1), WylID(3), WhenToDequeue(3), u""));
    EXPECT_FALSE(empty.hasMoreCmds());
    EXPECT_EQ(empty.getNextCommand(), u"");
}

TEST_F(UserEval, EachCommandIsEchoedAndEvaluatedAsTyped) {
    TestPlugin plugin(
        PluginOptions(line(u"a = 1;\nb = 2;"), IDType(4, 5), WylID(3), WhenToDequeue(3), u""));
    // The second command was typed without a newline, yet it is evaluated, echoed and logged with
    // one.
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
        return inExecutionStatus(0);
    });
    EXPECT_EQ(Interpreter::diary(), u"a = 1;\nb = 2;\n\n");
}

TEST_F(UserEval, AnIncompleteBlockStaysPendingUntilItCompletes) {
    TestPlugin first(line(u"for i=1:3"));
    // The exception leaves runCommand, and the pending text is kept with its newline, ready for
    // the next line to be appended.
    EXPECT_THROW(run(first), IncompleteCommandException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"for i=1:3\n");
    EXPECT_EQ(mnGetCodeBlockStatus(), 1);

    // A separate plugin stands for the next line at the prompt. It finds "for i=1:3\n" in the
    // manager, appends "x = i;\n" and is still incomplete.
    TestPlugin second(line(u"x = i;"));
    EXPECT_THROW(run(second), IncompleteCommandException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"for i=1:3\nx = i;\n");

    TestPlugin third(line(u"end"));
    auto result = run(third);
    EXPECT_EQ(result->getStatus(), 0);
    // The interpreter gets the three joined lines as one text, and the loop really runs: x ends as
    // 3, the last value of i.
    EXPECT_EQ(Interpreter::evaluated().back(), u"for i=1:3\nx = i;\nend\n");
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
    EXPECT_EQ(mnGetCodeBlockStatus(), 0);
    EXPECT_EQ(ws_.getVariable(u"x"), arrays::ArrayData::scalar(3.0));
    // Only the lines themselves reach the diary.
    EXPECT_EQ(Interpreter::diary(), u"for i=1:3\nx = i;\nend\n");
}

TEST_F(UserEval, AnyOtherOutcomeClearsThePendingText) {
    // Registered for the joined text, pending line plus typed line, because that is what gets
    // checked; "a = +" alone would not match this entry.
    Interpreter::setCodeBlockStatus(u"for i=1:3\na = +", inCodeBlockInvalid, "parser:syntax",
                                    u"bad", 12);
    struct Case {
        std::u16string text;
        EvalFunction fn;
    };
    EvalFunction const fails = [](InternalEvalPlugin&, std::u16string const&,
                                  inWorkSpace_tag* const) -> inExecutionStatus {
        interpreter::throwEvalError("test:oops", u"broken");
    };
    EvalFunction const three = [](InternalEvalPlugin&, std::u16string const&,
                                  inWorkSpace_tag* const) { return inExecutionStatus(3); };
    // Each row leaves runCommand by another way: an interpreter error, a returned status 3, a
    // parser exception, and the bad_function_call that calling an empty boost::function throws.
    for (Case const& c : std::vector<Case>{{u"oops", fails},            // an interpreter error
                                           {u"three", three},           // a non-zero status
                                           {u"a = +", hostEvaluation},  // a syntax error
                                           {u"x", EvalFunction()}}) {   // no evaluation function
        // Set again for each row, since the row before has cleared it.
        tzk_->setIncompleteCommand(u"for i=1:3\n");
        TestPlugin plugin(line(c.text));
        try {
            auto result = run(plugin, c.fn);
            // Reached only when nothing was thrown, so a row that wrongly returned with status 0
            // fails here.
            EXPECT_EQ(result->getStatus(), 3) << fl::i18n::to_string(c.text);
        } catch (interpreter::EvalError const&) {
        } catch (CommandLineParserException const& e) {
            EXPECT_EQ(e.getCompleteCommandLine(), u"for i=1:3\na = +");
        } catch (boost::bad_function_call const&) {
        }
        EXPECT_EQ(tzk_->getIncompleteCommand(), u"") << fl::i18n::to_string(c.text);
    }
}

TEST_F(UserEval, ChecksOfCompletenessAndValidity) {
    Interpreter::setCodeBlockStatus(u"a = +", inCodeBlockInvalid, "parser:syntax", u"bad", 4);
    tzk_->setIncompleteCommand(u"pending");
    mnSetExecutionStatus(inExecutionStatus(0));
    // checkComplete looks only for incompleteness: the invalid text passes, clears the pending
    // text and leaves the execution status at 0.
    EXPECT_NO_THROW(checkComplete(u"a = +"));
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
    EXPECT_EQ(mnGetCodeBlockStatus(), 0);
    EXPECT_EQ(mnGetExecutionStatus(), 0);

    tzk_->setIncompleteCommand(u"pending");
    try {
        // For the same text this check throws with the parser's identifier, message and offset. It
        // also sets the execution status to 1, which was 0 until here.
        checkCompleteAndValid(u"a = +");
        FAIL() << "no exception";
    } catch (CommandLineParserException const& e) {
        EXPECT_EQ(e.GetID(), "parser:syntax");
        EXPECT_EQ(e.GetUnicodeMessageTxt(), u"bad");
        EXPECT_EQ(e.getOffsetInLine(), 4u);
    }
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
    EXPECT_EQ(mnGetExecutionStatus(), 1);

    // An incomplete block leaves the pending text alone.
    tzk_->setIncompleteCommand(u"pending");
    // Both checks must leave the pending text in place here, because the next typed line still has
    // to be joined to it.
    EXPECT_THROW(checkComplete(u"while 1"), IncompleteCommandException);
    EXPECT_THROW(checkCompleteAndValid(u"while 1"), IncompleteCommandException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"pending");
    EXPECT_EQ(mnGetCodeBlockStatus(), 1);
    EXPECT_NO_THROW(checkCompleteAndValid(u"a = 1"));
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
}

// Uses no fixture, so no context is entered and no manager exists; the call must fail before
// anything is evaluated.
TEST(UserEvalWithoutManager, IsAClearError) {
    tzkhost::testing::reset();
    UserEvalPlugin plugin(line(u"a = 1;"));
    EXPECT_THROW(plugin.execute(nullptr), std::logic_error);
    EXPECT_THROW(clearIncompleteCommand(), std::logic_error);
    EXPECT_TRUE(Interpreter::evaluated().empty());
}

TEST(UserEvalRegistry, BuiltInTypesMakeTheirPlugins) {
    PluginOptions options(line(u"a"), IDType(1, 2), WylID(3), WhenToDequeue(3), u"");
    auto user = createRegisteredPlugin("user eval", options, WylID(3));
    EXPECT_NE(dynamic_cast<UserEvalPlugin*>(user.get()), nullptr);
    auto internal = createRegisteredPlugin("nonwyl internal eval", options, WylID(3));
    // ASSERT because internal is dereferenced below. A UserEvalPlugin would pass this cast too, as
    // it derives from InternalEvalPlugin, so the next check rules it out.
    ASSERT_NE(dynamic_cast<InternalEvalPlugin*>(internal.get()), nullptr);
    EXPECT_EQ(dynamic_cast<UserEvalPlugin*>(internal.get()), nullptr);
    EXPECT_EQ(internal->getID(), IDType(1, 2));
}

TEST_F(UserEval, ExecuteRunsThroughTheCurrentQueueManager) {
    UserEvalPlugin plugin(line(u"a = 1;\nfor i=1:2"));
    // The fixture's scope makes its manager the current one, which is how execute finds the
    // evaluation function without being given any.
    EXPECT_EQ(plugin.execute(&ws_)->getStatus(), 0);
    EXPECT_TRUE(ws_.hasVariable(u"a"));
    // The bottom evaluation function reports an incomplete block as a parse error, which clears
    // the pending text like any other failure.
    EXPECT_THROW(plugin.execute(&ws_), CommandLineParserException);
    EXPECT_EQ(tzk_->getIncompleteCommand(), u"");
}
