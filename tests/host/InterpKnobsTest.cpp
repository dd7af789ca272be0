#include <gtest/gtest.h>

#include <sstream>

#include "InterpTestSupport.hpp"
#include "arrays/ErrorMode.hpp"
#include "interpreter/CodeBlock.hpp"
#include "interpreter/CommandUsage.hpp"
#include "interpreter/Diary.hpp"
#include "interpreter/Dispatcher.hpp"
#include "interpreter/InterpreterBridge.hpp"
#include "interpreter/Output.hpp"
#include "lxe/DebuggerActive.hpp"

using interp_test::eval;
using interp_test::u8;
using nvutil::contextmgr::WylID;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;

namespace {

class InterpreterKnobs : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        Interpreter::captureOutput();
    }
};

TEST_F(InterpreterKnobs, OverridesAnswerForTheirTextWithOrWithoutTrailingNewline) {
    // An override matches the whole text apart from a trailing newline: "magic" also answers for
    // "magic\n", but not for "magic2 = 1" further down.
    Interpreter::returnFor(u"magic", inExecutionStatus{7}, u"out\n");
    Interpreter::throwFor(u"fail", "test:id", u"failed on purpose");
    inWorkSpace_tag* seen = nullptr;
    Interpreter::onEval(u"peek", [&](std::u16string const& text, inWorkSpace_tag* ws) {
        seen = ws;
        // The newline is ignored only for matching; the handler gets the text as it was evaluated.
        EXPECT_EQ(text, u"peek\n");
        return inExecutionStatus{0};
    });

    EXPECT_EQ(inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents(u"magic\n", nullptr, false, true,
                                                                  nullptr, EvalSource{5}),
              7);
    EXPECT_EQ(u8(Interpreter::output()), "out\n");
    try {
        // An override applies whichever entry point is used: this one is for the debugger, the one
        // before it for ordinary commands.
        inEvalCmdForDebugger(u"fail", nullptr, nullptr, EvalSource{4});
        ADD_FAILURE() << "no error";
    } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
        EXPECT_EQ(e.GetID(), "test:id");
        EXPECT_EQ(u8(e.GetUnicodeMessageTxt()), "failed on purpose");
    }
    eval(u"peek\n");
    // The handler is given the current workspace itself and not a null pointer.
    EXPECT_EQ(seen, inGetCurrentWorkSpacePointer().get());
    // Overridden texts are journalled like any other.
    EXPECT_EQ(Journal::count("eval "), 3u);
    // Other texts still evaluate.
    EXPECT_EQ(eval(u"magic2 = 1"), "magic2 = 1\n");
}

TEST_F(InterpreterKnobs, DictatedCodeBlockStatus) {
    using namespace nvutil::cmddistributor;
    // The dictated verdict wins over the real one, although the text is a complete statement.
    // Status, identifier, message and offset all come back through the call.
    Interpreter::setCodeBlockStatus(u"x = 1", inCodeBlockInvalid, "test:bad", u"bad", 3);
    char id[inMessageIdBufferSize];
    std::u16string message;
    uint64_t offset = 0;
    EXPECT_EQ(inIsCodeBlockComplete(u"x = 1\n", id, message, &offset), inCodeBlockInvalid);
    EXPECT_EQ(std::string(id), "test:bad");
    EXPECT_EQ(message, u"bad");
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(inIsCodeBlockComplete(u"y = 1", id, message, &offset), inCodeBlockComplete);

    // The verdict for any text is only a fallback: "y = 1" now counts as incomplete, while "x = 1"
    // keeps the verdict set for it alone.
    Interpreter::setCodeBlockStatusForAnyText(inCodeBlockIncomplete);
    EXPECT_EQ(inIsCodeBlockComplete(u"y = 1", id, message, &offset), inCodeBlockIncomplete);
    EXPECT_EQ(inIsCodeBlockComplete(u"x = 1", id, message, &offset), inCodeBlockInvalid);

    // An identifier longer than the buffer is cut and still terminated.
    Interpreter::setCodeBlockStatus(u"long", inCodeBlockInvalid, std::string(1000, 'a'));
    EXPECT_EQ(inIsCodeBlockComplete(u"long", id, message, &offset), inCodeBlockInvalid);
    EXPECT_EQ(std::string(id), std::string(inMessageIdBufferSize - 1, 'a'));

    // After a reset the same text is judged on its own again and is complete.
    tzkhost::testing::reset();
    EXPECT_EQ(inIsCodeBlockComplete(u"x = 1", id, message, &offset), inCodeBlockComplete);
}

TEST_F(InterpreterKnobs, BridgeGivesTheCurrentWorkspaceAndRecordsItsSwitches) {
    IInterpreter* bridge = IInterpreter::GetInterpreterBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->getCurrentWorkspace(), inGetCurrentWorkSpacePointer());
    auto ws = std::make_shared<inWorkSpace_tag>();
    // The bridge and the evaluator must follow the same current workspace, so the variable
    // assigned below has to turn up in ws.
    Interpreter::setCurrentWorkspace(ws);
    EXPECT_EQ(bridge->getCurrentWorkspace(), ws);
    eval(u"z = 4;");
    EXPECT_TRUE(ws->hasVariable(u"z"));

    EXPECT_TRUE(bridge->isModeOn());
    bridge->suppressDebugControlOutput(true);
    bridge->setModeOff("");
    EXPECT_FALSE(bridge->isModeOn());
    EXPECT_TRUE(Interpreter::debugControlOutputSuppressed());
    bridge->setModeOn();
    EXPECT_EQ(Journal::entries(),
              (std::vector<std::string>{"eval z = 4;", "bridge suppressDebugControlOutput 1",
                                        "bridge modeOff ", "bridge modeOn"}));

    // Code that uses the bridge has to cope with a null result; this switch produces one until the
    // next reset.
    Interpreter::setBridgeExists(false);
    EXPECT_EQ(IInterpreter::GetInterpreterBridge(), nullptr);
    tzkhost::testing::reset();
    EXPECT_NE(IInterpreter::GetInterpreterBridge(), nullptr);
    // Reset also replaces the current workspace, so the one installed above is no longer in use
    // although this test still holds it.
    EXPECT_NE(inGetCurrentWorkSpacePointer(), ws);
}

TEST_F(InterpreterKnobs, DispatcherRefreshIsCountedAndJournalled) {
    EXPECT_NE(Qdispatcher::getDispatcher(), nullptr);
    qdRefreshAtPrompt();
    qdRefreshAtPrompt();
    EXPECT_EQ(Interpreter::refreshAtPromptCount(), 2u);
    EXPECT_EQ(Journal::count("dispatcher refreshAtPrompt"), 2u);
    // The dispatcher can be made absent as well, in which case the getter returns null.
    Interpreter::setDispatcherExists(false);
    EXPECT_EQ(Qdispatcher::getDispatcher(), nullptr);
}

TEST_F(InterpreterKnobs, DebuggerActiveFlagsPerContext) {
    auto ref = lxe::detail::getDebuggerActiveRef(WylID{3});
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->load());
    // Asking again for the same context gives the same flag, which is why ref sees the change made
    // through the setter below without being fetched anew.
    EXPECT_EQ(lxe::detail::getDebuggerActiveRef(WylID{3}), ref);
    Interpreter::setDebuggerActive(WylID{3}, true);
    EXPECT_TRUE(ref->load());
    EXPECT_TRUE(lxe::IsDebuggerCurrentlyActive(WylID{3}));
    EXPECT_FALSE(lxe::IsDebuggerCurrentlyActive(WylID{4}));

    // With references unavailable the getter returns an empty one for context 4, yet the flag can
    // still be set and queried. The two ways of asking are therefore independent.
    Interpreter::setDebuggerActiveRefAvailable(false);
    EXPECT_FALSE(lxe::detail::getDebuggerActiveRef(WylID{4}));
    Interpreter::setDebuggerActive(WylID{4}, true);
    EXPECT_TRUE(lxe::IsDebuggerCurrentlyActive(WylID{4}));
}

TEST_F(InterpreterKnobs, DiaryUsageLogAndEvaluatedTextsStayInMemoryWhileRecording) {
    nmDiaryPutUstr(u"x = 1");
    nmDiaryPutUstr(u"\n");
    ErrorRecovery::LogCommandUsage(u"x = 1\n", 0);
    eval(u"y = 2;");
    EXPECT_EQ(Interpreter::diary(), u"x = 1\n");
    EXPECT_EQ(Interpreter::usageLog(), std::vector<std::u16string>{u"x = 1\n"});
    EXPECT_EQ(Interpreter::evaluated(), std::vector<std::u16string>{u"y = 2;"});
    EXPECT_EQ(Journal::entries(), (std::vector<std::string>{"diary x = 1", "diary \n",
                                                            "usage x = 1\n", "eval y = 2;"}));

    // Off, as a host runs, nothing is kept and what was kept is gone; the journal still records.
    Interpreter::setCommandRecording(false);
    EXPECT_EQ(Interpreter::diary(), u"");
    nmDiaryPutUstr(u"z = 3");
    ErrorRecovery::LogCommandUsage(u"z = 3\n", 0);
    eval(u"z = 3;");
    EXPECT_EQ(Interpreter::diary(), u"");
    EXPECT_TRUE(Interpreter::usageLog().empty());
    EXPECT_TRUE(Interpreter::evaluated().empty());
    EXPECT_EQ(Journal::count("eval z = 3;"), 1u);
}

TEST_F(InterpreterKnobs, InstalledBuffersTakeOutputAndErrors) {
    std::basic_stringbuf<char16_t> out;
    std::basic_stringbuf<char16_t> err;
    // Each setter returns the buffer it replaces, which is null while output goes to the capture.
    EXPECT_EQ(interpreter::setOutputBuffer(&out), nullptr);
    EXPECT_EQ(interpreter::setErrorBuffer(&err), nullptr);
    eval(u"disp('to the buffer')");
    interpreter::writeError(u"an error\n");
    EXPECT_EQ(out.str(), u"to the buffer\n");
    EXPECT_EQ(err.str(), u"an error\n");
    // An installed buffer takes the output instead of the capture, not in addition to it.
    EXPECT_TRUE(Interpreter::output().empty());
    // Both buffers are local to this test and must be uninstalled before it ends, or the
    // interpreter would be left with dangling pointers. Later errors then go to the capture again.
    EXPECT_EQ(interpreter::setOutputBuffer(nullptr), &out);
    EXPECT_EQ(interpreter::setErrorBuffer(nullptr), &err);
    interpreter::writeError(u"captured\n");
    EXPECT_EQ(Interpreter::errorOutput(), u"captured\n");
}

TEST_F(InterpreterKnobs, ErrorModeGuardRestores) {
    EXPECT_EQ(matrix::getErrorMode(), 1);
    {
        // The guard is given the mode to restore. Inside the block the mode goes from 1 to 0, and
        // the guard's destructor puts 1 back.
        matrix::arraylist_alloclist_errormode_guard guard(matrix::getErrorMode());
        matrix::setErrorMode(0);
        EXPECT_EQ(matrix::getErrorMode(), 0);
    }
    EXPECT_EQ(matrix::getErrorMode(), 1);
}

}  // namespace
