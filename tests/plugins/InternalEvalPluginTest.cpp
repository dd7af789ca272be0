#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/Evaluation.hpp"
#include "interpreter/Workspace.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/InternalEvalPlugin.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Modules.hpp"
#include "tzkhost/testing/Replies.hpp"

using namespace tzk;
using nvutil::cmddistributor::EvalIIP;
using nvutil::cmddistributor::inCodeBlockComplete;
using nvutil::cmddistributor::inCodeBlockIncomplete;
using nvutil::cmddistributor::inCodeBlockInvalid;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;
using tzkhost::testing::Modules;

namespace {

// Reaches the plugin's evaluation with a chosen evaluation function and its completeness check.
class TestPlugin : public InternalEvalPlugin {
  public:
    using InternalEvalPlugin::evaluate;
    using InternalEvalPlugin::inIsCodeBlockComplete;
    using InternalEvalPlugin::InternalEvalPlugin;
};

boost::shared_ptr<EvalIIP const> request(std::u16string text, int32_t codeType,
                                         boost::shared_ptr<ICustomWorkspace> ws = {}) {
    return boost::make_shared<EvalIIP const>(std::move(text), codeType, std::move(ws));
}

// Asks the catalog for the expected text instead of spelling it out, so the tests hold whatever
// the wording in the current locale is.
std::u16string incompleteText() {
    return fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part", "q_incomplete_statement",
                                                 {u""}, fl::i18n::KdLocale::global());
}

class InternalEval : public ::testing::Test {
  protected:
    void SetUp() override { tzkhost::testing::reset(); }
    // An empty function. Code and scripts are evaluated with it and must not call it, because
    // calling an empty boost::function throws.
    EvalFunction const none;
};

}  // namespace

TEST_F(InternalEval, CodeAndScriptRunInTheRequestersWorkspaceOrTheCurrentOne) {
    auto external = boost::make_shared<interpreter::OwnedCustomWorkspace>();
    interpreter::defineScript("setup", u"y = 2;");

    // The workspace argument is null, so the one inside the request decides where x lands. The
    // test keeps its own pointer to that workspace and can look into it after the temporary plugin
    // is gone.
    TestPlugin(request(u"x = 5;", EvalIIP::CODE, external)).evaluate(none, nullptr);
    EXPECT_TRUE(external->getWorkspace()->hasVariable(u"x"));
    EXPECT_FALSE(inGetCurrentWorkSpacePointer()->hasVariable(u"x"));

    // The text is a script name here: setup stands for y = 2; and so y, not setup, appears in the
    // workspace.
    TestPlugin(request(u"setup", EvalIIP::SCRIPT, external)).evaluate(none, nullptr);
    EXPECT_GE(Journal::find("script setup"), 0);
    EXPECT_TRUE(external->getWorkspace()->hasVariable(u"y"));

    // Without a workspace of its own either code type is evaluated as the debugger does, in
    // the current workspace (a script name is then just command text).
    TestPlugin(request(u"z = 1;", EvalIIP::SCRIPT)).evaluate(none, nullptr);
    EXPECT_TRUE(inGetCurrentWorkSpacePointer()->hasVariable(u"z"));
    // The single entry comes from setup; the request for z added none although its type is SCRIPT.
    EXPECT_EQ(Journal::count("script"), 1u);
}

TEST_F(InternalEval, PostProcessRunsBeforeTheEvaluation) {
    TestPlugin(request(u"a = 1;", EvalIIP::CODE)).evaluate(none, nullptr);
    long post = Journal::find("iip postProcess a = 1;");
    // Has to stop the test here: find gives -1 for a missing entry, and the comparison below would
    // then pass for an evaluation found at any position.
    ASSERT_GE(post, 0);
    EXPECT_GT(Journal::find("eval a = 1;"), post);
}

TEST_F(InternalEval, HostStatusOfCodeIsNotTheResult) {
    Interpreter::returnFor(u"fails quietly", inExecutionStatus(7));
    auto result = TestPlugin(request(u"fails quietly", EvalIIP::CODE)).evaluate(none, nullptr);
    ASSERT_TRUE(result);
    // The 7 is dropped for code, and the result reads as a success. For a command line a nonzero
    // status does become an error, as the next test shows.
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_FALSE(result->getError());
}

TEST_F(InternalEval, CommandLineGoesToTheEvaluationFunction) {
    inWorkSpace_tag ws;
    TestPlugin plugin(request(u"cmd", EvalIIP::COMMAND_LINE));
    InternalEvalPlugin* seenPlugin = nullptr;
    inWorkSpace_tag* seenWs = nullptr;
    std::u16string seenText;
    // Records its arguments, so the test can tell that the plugin passes itself, the request's
    // text and the caller's workspace on unchanged.
    EvalFunction fn = [&](InternalEvalPlugin& p, std::u16string const& text,
                          inWorkSpace_tag* const w) {
        seenPlugin = &p;
        seenText = text;
        seenWs = w;
        return inExecutionStatus(1);
    };
    auto result = plugin.evaluate(fn, &ws);
    EXPECT_EQ(seenPlugin, &plugin);
    EXPECT_EQ(seenText, u"cmd");
    EXPECT_EQ(seenWs, &ws);
    // A nonzero status becomes an error that carries that number and nothing else, since the
    // function returns no text with it.
    ASSERT_TRUE(result->getError());
    EXPECT_EQ(result->getError()->getExecutionStatus(), 1);
    EXPECT_TRUE(result->getError()->getMessage().empty());
    EXPECT_TRUE(result->getError()->getIdentifier().empty());
    EXPECT_FALSE(result->getError()->getFlag());
    // The load of the array factory belongs to code and scripts only.
    EXPECT_TRUE(Modules::requested().empty());

    fn = [](InternalEvalPlugin&, std::u16string const&, inWorkSpace_tag* const) {
        return inExecutionStatus(0);
    };
    // The same plugin is evaluated a second time; the error of the first run must not stay behind
    // in it.
    auto ok = plugin.evaluate(fn, &ws);
    EXPECT_EQ(ok->getStatus(), 0);
    EXPECT_FALSE(ok->getError());
}

TEST_F(InternalEval, BadRequestsAreRefused) {
    EXPECT_THROW(TestPlugin(request(u"cmd", EvalIIP::COMMAND_LINE)).evaluate(none, nullptr),
                 boost::bad_function_call);
    try {
        // The text itself is valid, so it is the code type 3 alone that gets this request refused.
        TestPlugin(request(u"x = 1;", 3)).evaluate(none, nullptr);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Undefined eval code type");
    }
    // A packet of another type leaves the plugin without a request.
    auto feval = boost::make_shared<nvutil::cmddistributor::FEvalIIP const>(u"f", 0);
    EXPECT_THROW(TestPlugin(PluginOptions(feval, IDType(1, 2), WylID(1), WhenToDequeue(3), u""))
                     .evaluate(none, nullptr),
                 std::runtime_error);
    // Covers all three requests above: none of them may reach the interpreter before it is
    // refused.
    EXPECT_TRUE(Interpreter::evaluated().empty());
}

TEST_F(InternalEval, AFunctionCallNamingThisPluginIsAnsweredWithAnError) {
    nvutil::vm::VirtualMachineScope scope(WylID(4), BvnID(1));
    auto tzk = DefaultTzk::create(WylID(4), BvnID(1));
    auto feval = boost::make_shared<nvutil::cmddistributor::FEvalIIP const>(
        u"f", 0, nvutil::cmddistributor::TzkStreamID{0}, "nonwyl internal eval");
    auto packet = DefaultPacketInfo::create(
        PluginOptions(feval, IDType(9, 9), WylID(4), WhenToDequeue::DEQUEUE_AT_PROMPT, u""),
        WylID(4), tzk, tzk->getLocalEventMgr(),
        foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"), 9),
        {}, nullptr, false, false, boost::none, boost::none, false, std::chrono::milliseconds(-1),
        {}, {});
    ASSERT_TRUE(packet);
    packet->execute(nullptr, nullptr, WhenToDequeue::DEQUEUE_AT_PROMPT);
    auto const replies = tzkhost::testing::repliesTo(9);
    ASSERT_EQ(replies.size(), 1u);
    auto const result =
        dynamic_cast<nvutil::cmddistributor::IIPReply const&>(*replies[0].reply).getResult();
    ASSERT_TRUE(result && result->getError());
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(result->getError()->getMessage(),
              "a packet of kind nvutil::cmddistributor::FEvalIIP cannot run as plugin type "
              "\"nonwyl internal eval\"");
    EXPECT_TRUE(Interpreter::evaluated().empty());
}

TEST_F(InternalEval, ArrayFactoryLoadsOnceAndIsRetriedAfterAFailure) {
    // Makes one load fail; the next one succeeds again.
    Modules::failNextLoads(1, u"cannot map the file");
    try {
        TestPlugin(request(u"a = 1;", EvalIIP::CODE)).evaluate(none, nullptr);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to open ServerArrayFactoryImplementation: cannot map the file");
    }
    // The library is loaded before anything is evaluated, so a failed load leaves no trace of a =
    // 1; in the interpreter.
    EXPECT_TRUE(Interpreter::evaluated().empty());

    TestPlugin(request(u"b = 1;", EvalIIP::SCRIPT)).evaluate(none, nullptr);
    TestPlugin(request(u"c = 1;", EvalIIP::CODE)).evaluate(none, nullptr);
    auto loads = Modules::requested();
    // Three evaluations make two loads: the failed one for a and the repeated one for b. By the
    // time c runs the library is there, and no third request is made. A failure is therefore not
    // remembered, but a success is.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], loads[1]);
    std::u16string const file = u"/foundation_extdata_matrix_data.dll";
    // Guards the subtraction below, which is unsigned and would wrap around for a shorter path.
    // The directory in front of the file name is left open.
    ASSERT_GT(loads[1].size(), file.size());
    EXPECT_EQ(loads[1].substr(loads[1].size() - file.size()), file);
    EXPECT_EQ(Interpreter::evaluated(), (std::vector<std::u16string>{u"b = 1;", u"c = 1;"}));
}

TEST_F(InternalEval, CompletenessCheck) {
    TestPlugin plugin(request(u"", EvalIIP::COMMAND_LINE));
    // An incomplete block is reported with the catalog's message, whatever the parser said.
    Interpreter::setCodeBlockStatus(u"for i=1:3", inCodeBlockIncomplete, "parser:open", u"open", 4);
    // Identifier and message are replaced by the catalog's, and the parser's offset 4 becomes 0.
    EXPECT_EQ(plugin.inIsCodeBlockComplete(u"for i=1:3"),
              InternalEvalPlugin::CodeBlockCheck(
                  inCodeBlockIncomplete, "NUVRAK:q_incomplete_statement", incompleteText(), 0));
    Interpreter::setCodeBlockStatus(u"a = +", inCodeBlockInvalid, "parser:syntax", u"bad", 4);
    // An invalid block keeps all that the parser reported, including the offset, because it tells
    // the user where the mistake is.
    EXPECT_EQ(plugin.inIsCodeBlockComplete(u"a = +"),
              InternalEvalPlugin::CodeBlockCheck(inCodeBlockInvalid, "parser:syntax", u"bad", 4));
    // The parser's own judgement, and any status it may invent.
    EXPECT_EQ(plugin.inIsCodeBlockComplete(u"a = 1"),
              InternalEvalPlugin::CodeBlockCheck(inCodeBlockComplete, "", u"", 0));
    Interpreter::setCodeBlockStatus(u"odd", nvutil::cmddistributor::inCodeBlockStatus(5),
                                    "parser:odd", u"odd", 2);
    // A status other than incomplete or invalid is passed on as it is, but its details are
    // dropped: the identifier and message come back empty and the offset 2 becomes 0.
    EXPECT_EQ(plugin.inIsCodeBlockComplete(u"odd"),
              InternalEvalPlugin::CodeBlockCheck(nvutil::cmddistributor::inCodeBlockStatus(5), "",
                                                 u"", 0));
}

TEST(MessageIdentifier, OnlyTheNuvrakLegacyComponentLosesItsSuffix) {
    struct Case {
        std::string component;
        std::string expected;
    };
    for (Case const& c : std::vector<Case>{
             {"NUVRAK:legacy_two_part", "NUVRAK:key"},
             {"OTHER:legacy_two_part", "OTHER:legacy_two_part:key"},
             {"XNUVRAK:legacy_two_part", "XNUVRAK:legacy_two_part:key"},
             {":legacy_two_part", ":legacy_two_part:key"},
             {"NUVRAK", "NUVRAK:key"},
             {"NUVRAK:legacy_two_part:legacy_two_part",
              "NUVRAK:legacy_two_part:legacy_two_part:key"},
         }) {
        // The suffix goes only if the component is exactly NUVRAK:legacy_two_part. A prefix before
        // it, an empty name or a doubled suffix leaves the component whole, and the key is joined
        // to it with a colon. This is how the identifier NUVRAK:q_incomplete_statement in the
        // tests around this one comes about.
        EXPECT_EQ(detail::messageIdentifier(c.component, "key"), c.expected) << c.component;
    }
}

TEST_F(InternalEval, EvaluationOfACommandChecksItFirst) {
    // The request's own text is empty; the method evaluates the text it is given as an argument.
    TestPlugin plugin(request(u"", EvalIIP::COMMAND_LINE));
    inWorkSpace_tag ws;
    Interpreter::returnFor(u"answer", inExecutionStatus(3));
    // No block status was set for this text, so the parser judges it complete, and the
    // interpreter's 3 is returned unchanged.
    EXPECT_EQ(plugin.inEvalCmdWithLocalReturn(u"answer", &ws), 3);

    struct Case {
        std::u16string text;
        std::string identifier;
        std::u16string message;
        uint64_t offset;
    };
    // Set for the text with its final newline, since that is the form in which it is checked
    // below. The loop text has no such entry and is found incomplete by the parser itself.
    Interpreter::setCodeBlockStatus(u"a = +\n", inCodeBlockInvalid, "parser:syntax", u"bad", 4);
    for (Case const& c :
         {Case{u"for i=1:3\n", "NUVRAK:q_incomplete_statement", incompleteText(), 0},
          Case{u"a = +\n", "parser:syntax", u"bad", 4}}) {
        try {
            plugin.inEvalCmdWithLocalReturn(c.text, &ws);
            ADD_FAILURE() << "no exception";
        } catch (CommandLineParserException const& e) {
            EXPECT_EQ(e.GetID(), c.identifier);
            EXPECT_EQ(e.GetUnicodeMessageTxt(), c.message);
            // The exception drops one final newline from the text, so it is put back for the
            // comparison; both cases end in exactly one.
            EXPECT_EQ(e.getCompleteCommandLine() + u"\n", c.text);
            // Each text is a single line, so the offset in the line equals the offset in the whole
            // text.
            EXPECT_EQ(e.getOffsetInLine(), c.offset);
        }
    }
    // Only the first text was evaluated; both refused ones were stopped by the check.
    EXPECT_EQ(Interpreter::evaluated(), std::vector<std::u16string>{u"answer"});
}

TEST_F(InternalEval, ExecuteWithoutACurrentQueueManagerIsAClearError) {
    // No queue manager is created in this test. Even a code request, which would not call the
    // evaluation function, is refused without one.
    InternalEvalPlugin plugin(request(u"x = 1;", EvalIIP::CODE));
    try {
        plugin.execute(nullptr);
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "the internal-evaluation plugin requires a current queue manager");
    }
    EXPECT_TRUE(Interpreter::evaluated().empty());
}

TEST_F(InternalEval, ExecuteUsesTheCurrentQueueManagersEvaluationFunction) {
    nvutil::vm::VirtualMachineScope scope(WylID(4), BvnID(1));
    // Together with the scope this gives execute the current queue manager that the test above
    // lacks. The variable is not read again, but the manager has to exist for both calls below.
    auto tzk = DefaultTzk::create(WylID(4), BvnID(1));
    inWorkSpace_tag ws;
    // The bottom of the stack evaluates through the plugin itself, after the completeness check.
    auto result = InternalEvalPlugin(request(u"q = 4;", EvalIIP::COMMAND_LINE)).execute(&ws);
    EXPECT_EQ(result->getStatus(), 0);
    // A command line takes the workspace passed to execute, so q lands in ws.
    EXPECT_TRUE(ws.hasVariable(u"q"));
    // The loop has no end, so the check rejects it. The error leaves execute as an exception, not
    // as a result with a status, and the text is missing from the evaluated list below.
    EXPECT_THROW(InternalEvalPlugin(request(u"for i=1:2", EvalIIP::COMMAND_LINE)).execute(&ws),
                 CommandLineParserException);
    EXPECT_EQ(Interpreter::evaluated(), std::vector<std::u16string>{u"q = 4;"});
}
