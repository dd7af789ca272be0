/*
 * Calls interpreter functions, function handles, code and scripts through their C-style entry
 * points and checks results, errors and the ownership of arrays. Inputs belong to the caller
 * unless a workspace keeps them, and outputs belong to the caller once the call returns. The
 * fixture enforces this by requiring that no array is alive when a test ends, so each test has to
 * destroy what it creates or receives.
 */
#include <gtest/gtest.h>

#include <vector>

#include "InterpTestSupport.hpp"
#include "arrays/Array.hpp"

using arrays::ArrayData;
using interp_test::eval;
using interp_test::u8;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;

namespace {

class InterpreterCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        Interpreter::captureOutput();
    }
    // Runs after a failed test too. An array that was neither destroyed nor given up by its
    // workspace is reported here.
    void TearDown() override { EXPECT_EQ(Interpreter::liveArrays(), 0u); }

    // Calls with owned inputs, which it destroys afterwards unless a workspace kept them.
    static std::vector<vxArray*> call(char const* name, int nlhs, std::vector<ArrayData> inputs,
                                      inWorkSpace_tag* ws = nullptr) {
        std::vector<vxArray*> in;
        for (auto& d : inputs) in.push_back(matrix::createArray(std::move(d)));
        // There is always at least one slot, even for nlhs 0, because a function may fill the
        // first one without being asked: max(0, 1) is 1.
        std::vector<vxArray*> out(std::max(nlhs, 1), nullptr);
        // The inputs are released on both paths. Without the catch, the tests that expect an error
        // would leave them alive and fail in TearDown.
        try {
            inCallFcnWithTrapInDesiredWSAndPublishEvents(
                nlhs, out.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data(),
                name, false, ws);
        } catch (...) {
            release(in);
            throw;
        }
        release(in);
        return out;
    }

    // A scope of 0 marks an array that no workspace holds. Arrays with another scope are left to
    // their workspace, since destroying them here would free them twice; null slots, such as an
    // output never filled, are skipped.
    static void release(std::vector<vxArray*> const& arrays) {
        for (vxArray* a : arrays) {
            if (a != nullptr && a->scope == 0) matrix::destroyArray(a);
        }
    }
};

TEST_F(InterpreterCalls, NamedFunctionFillsOutputs) {
    auto out = call("sum", 1, {ArrayData::row({1, 2, 3})});
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ(out[0]->data, ArrayData::scalar(6));
    EXPECT_EQ(out[0]->scope, 0u);
    release(out);
    EXPECT_EQ(Journal::entries(), std::vector<std::string>{"call sum nlhs=1 nrhs=1"});
}

TEST_F(InterpreterCalls, NoOutputsRequested) {
    // A function that gives a value anyway fills the first slot.
    auto out = call("sum", 0, {ArrayData::row({4})});
    ASSERT_NE(out[0], nullptr);
    release(out);
    out = call("disp", 0, {ArrayData::chars(u"shown")});
    // This function produces no value, so the slot stays null and there is nothing to release.
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(u8(Interpreter::output()), "shown\n");
}

TEST_F(InterpreterCalls, FailuresAreInterpreterErrors) {
    EXPECT_THROW(call("nosuch", 1, {}), Tolvarind::QException::QExceptionEnvelope);
    // The same function that succeeds with no outputs fails when one is requested, because it has
    // none to give.
    EXPECT_THROW(call("disp", 1, {ArrayData::scalar(1)}),
                 Tolvarind::QException::QExceptionEnvelope);
    // A null entry among the inputs must be reported as an interpreter error with its own
    // identifier, not dereferenced.
    vxArray* in[1] = {nullptr};
    vxArray* out[1] = {nullptr};
    try {
        inCallFcnWithTrapInDesiredWSAndPublishEvents(1, out, 1, in, "sum", false, nullptr);
        ADD_FAILURE();
    } catch (Tolvarind::QException::QExceptionEnvelope const& e) {
        EXPECT_EQ(e.GetID(), "interpreter:undefinedInput");
    }
    // One output is requested but there is no array to put it in.
    EXPECT_THROW(
        inCallFcnWithTrapInDesiredWSAndPublishEvents(1, nullptr, 0, nullptr, "sum", false, nullptr),
        Tolvarind::QException::QExceptionEnvelope);
}

TEST_F(InterpreterCalls, AnInputKeptInAWorkspaceSurvivesTheCall) {
    auto ws = std::make_unique<inWorkSpace_tag>();
    vxArray* name = matrix::createArray(ArrayData::chars(u"kept"));
    vxArray* value = matrix::createArray(ArrayData::row({1, 2}));
    vxArray* in[2] = {name, value};
    vxArray* out[1] = {nullptr};
    inCallFcnWithTrapInDesiredWSAndPublishEvents(0, out, 2, in, "setvar", false, ws.get());
    // The call leaves the name with the caller but the value now belongs to the workspace, as its
    // non-zero scope shows. So only the name is destroyed here, and the one array still alive is
    // the value.
    EXPECT_EQ(name->scope, 0u);
    EXPECT_NE(value->scope, 0u);
    EXPECT_EQ(ws->getVariable(u"kept"), ArrayData::row({1, 2}));
    matrix::destroyArray(name);
    EXPECT_EQ(Interpreter::liveArrays(), 1u);
    ws.reset();  // the workspace destroys what it kept
}

TEST_F(InterpreterCalls, CallOverrideRunsInstead) {
    // The override gets the raw argument arrays and has to create its own output, which then
    // belongs to the caller like that of a real function.
    Interpreter::onCall("answer",
                        [](int nlhs, vxArray** plhs, int nrhs, vxArray**, inWorkSpace_tag*) {
                            EXPECT_EQ(nlhs, 1);
                            EXPECT_EQ(nrhs, 0);
                            plhs[0] = matrix::createArray(ArrayData::scalar(42));
                        });
    auto out = call("answer", 1, {});
    EXPECT_EQ(out[0]->data, ArrayData::scalar(42));
    release(out);
}

TEST_F(InterpreterCalls, FunctionHandleInvokesItsFunction) {
    vxArray* handle = matrix::createArray(ArrayData::handle(u"numel"));
    vxArray* in[1] = {matrix::createArray(ArrayData::chars(u"abcd"))};
    vxArray* out[1] = {nullptr};
    vxInvokeFunctionHandle(handle, 1, out, 1, in);
    EXPECT_EQ(out[0]->data, ArrayData::scalar(4));
    // A character array is not a function handle. The result of the first call is still in the
    // slot and is destroyed below.
    EXPECT_THROW(vxInvokeFunctionHandle(in[0], 1, out, 1, in),
                 Tolvarind::QException::QExceptionEnvelope);
    matrix::destroyArray(out[0]);
    matrix::destroyArray(in[0]);
    matrix::destroyArray(handle);
}

TEST_F(InterpreterCalls, CodeAndScriptsRunInTheCustomWorkspace) {
    interpreter::OwnedCustomWorkspace owned;
    CustomWorkspace wrapper(&owned);
    // The assignment must land in the custom workspace only; the current workspace is checked for
    // not having received it.
    EvaluateCode(u"a = 5;", wrapper, EvalSource{5});
    EXPECT_EQ(owned.getWorkspace()->getVariable(u"a"), ArrayData::scalar(5));
    EXPECT_FALSE(inGetCurrentWorkSpacePointer()->hasVariable(u"a"));

    interpreter::defineScript("double_a", u"a = a * 2");
    // The script sees the variable left by the code before it, so 5 becomes 10. Its text has no
    // closing semicolon, which is why the result is printed.
    RunScript("double_a", wrapper, EvalSource{5});
    EXPECT_EQ(u8(Interpreter::output()), "a = 10\n");
    // Running a script is journalled twice, once under its name and once as the evaluation of its
    // text.
    EXPECT_EQ(Journal::entries(),
              (std::vector<std::string>{"eval a = 5;", "script double_a", "eval a = a * 2"}));
    EXPECT_THROW(RunScript("missing", wrapper, EvalSource{5}),
                 Tolvarind::QException::QExceptionEnvelope);
}

}  // namespace
