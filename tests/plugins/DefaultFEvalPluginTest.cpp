/*
 * Sends function-call requests through DefaultFEvalPlugin to a test interpreter and checks the
 * outputs, the errors and who destroys the arrays. A request names a function or carries a handle,
 * with an output count and inputs that are either direct arrays or portable data. The run helper
 * executes it in a plugin of its own and returns the result or lets the exception out. Arrays made
 * for a call pass to that call, and the fixture counts the survivors after each test. Where a
 * request must fail early, the journal is searched for a call entry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include "Tolvarind/QException.hpp"
#include "interpreter/Workspace.hpp"
#include "tzk/FEvalPlugin.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"

using namespace tzk;
using arrays::ArrayData;
using nvutil::cmddistributor::FEvalIIP;
using nvutil::cmddistributor::FEvalResult;
using tzkhost::testing::Interpreter;
using tzkhost::testing::Journal;

namespace {

// Every test ends with no array left alive and none destroyed twice.
class FunctionCalls : public ::testing::Test {
  protected:
    void SetUp() override { tzkhost::testing::reset(); }
    // Runs after the test body has ended, so results and workspaces held in its local variables
    // have already let go of their arrays and do not count as leaks.
    void TearDown() override {
        EXPECT_EQ(Interpreter::liveArrays(), 0u);
        EXPECT_EQ(Interpreter::arraysDestroyedTwice(), 0u);
    }

    // The plugin is gone when this returns, so the result has to stand on its own. Without ws the
    // call is made with a null workspace. The ID given here is the one outputsOf expects back.
    static std::unique_ptr<cmddistributor::IIPResult> run(FEvalIIP::Call call,
                                                          inWorkSpace_tag* ws = nullptr) {
        DefaultFEvalPlugin plugin(PluginOptions(boost::make_shared<FEvalIIP const>(std::move(call)),
                                                IDType(3, 9), WylID(1),
                                                WhenToDequeue::DEQUEUE_AT_PROMPT, u""));
        return plugin.execute(ws);
    }

    // The arrays are raw pointers with no owner yet. They must go into a request, which releases
    // them; one that is left out shows up as a live array in TearDown.
    static std::vector<vxArray const*> direct(std::vector<ArrayData> values) {
        std::vector<vxArray const*> arrays;
        for (auto& v : values) arrays.push_back(matrix::createArray(std::move(v)));
        return arrays;
    }

    // The reference points into the object that r owns, so r has to be a named result that
    // outlives its use.
    static FEvalResult const& outputsOf(std::unique_ptr<cmddistributor::IIPResult> const& r) {
        auto const* result = dynamic_cast<FEvalResult const*>(r.get());
        EXPECT_NE(result, nullptr);
        EXPECT_EQ(r->getID(), IDType(3, 9));
        return *result;
    }
};

TEST_F(FunctionCalls, TheOutputCountDecidesWhatComesBack) {
    Interpreter::onCall("two",
                        [](int nlhs, vxArray** plhs, int nrhs, vxArray** prhs, inWorkSpace_tag*) {
                            EXPECT_EQ(nrhs, 0);
                            // Without inputs the function gets a null pointer, not an empty list,
                            // so it may not touch prhs when nrhs is 0.
                            EXPECT_EQ(prhs, nullptr);
                            for (int i = 0; i < nlhs; ++i)
                                plhs[i] = matrix::createArray(ArrayData::scalar(i + 1));
                        });
    struct Case {
        std::string function;
        size_t nlhs;
        std::vector<ArrayData> inputs;
        std::vector<ArrayData> expected;
    };
    for (Case const& c : {
             // nlhs 0: a function that gives a value anyway returns it, one that does not
             // returns nothing.
             Case{"sum", 0, {ArrayData::row({1, 2})}, {ArrayData::scalar(3)}},
             Case{"disp", 0, {ArrayData::chars(u"shown")}, {}},
             Case{"two", 2, {}, {ArrayData::scalar(1), ArrayData::scalar(2)}},
         }) {
        SCOPED_TRACE(c.function);
        // Function two numbers its outputs from 1, so an output count of 2 gives 1 and 2 and shows
        // that the order is kept.
        auto const result = run({c.function, c.nlhs, direct(c.inputs)});
        EXPECT_EQ(outputsOf(result).getOutputs(), c.expected);
    }
}

// Inputs that the workspace keeps survive the call; the others are destroyed, each once even
// when it is passed twice.
TEST_F(FunctionCalls, InputsNoWorkspaceKeptAreDestroyedOnce) {
    auto ws = std::make_unique<inWorkSpace_tag>();
    auto const inputs = direct({ArrayData::chars(u"kept"), ArrayData::row({1, 2})});
    // The request gets a copy of the pointers, so the test can still ask about both arrays. The
    // first is destroyed by then and serves as a key for the lookup only.
    run({"setvar", 0, inputs}, ws.get());
    EXPECT_FALSE(Interpreter::isLiveArray(inputs[0]));
    EXPECT_TRUE(Interpreter::isLiveArray(inputs[1]));
    EXPECT_EQ(ws->getVariable(u"kept"), ArrayData::row({1, 2}));
    // The kept array belongs to the workspace now and dies with it, so the second half starts
    // without arrays from the first.
    ws.reset();

    Interpreter::onCall(
        "pair", [](int, vxArray**, int nrhs, vxArray**, inWorkSpace_tag*) { EXPECT_EQ(nrhs, 2); });
    // Both positions reach the function, hence nrhs is 2; only the release treats the pair as one
    // array.
    vxArray const* twice = matrix::createArray(ArrayData::scalar(7));
    run({"pair", 0, std::vector<vxArray const*>{twice, twice}});
}

// The counts are checked before anything is allocated or called; the inputs are still released.
TEST_F(FunctionCalls, AHugeOutputCountIsAnOverflow) {
    // One more than an int32_t can hold. The cast comes before the addition, which would overflow
    // in the narrow type. The other count has all bits set and would turn into -1 in an unchecked
    // conversion, so it must be caught as well.
    size_t const huge = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (size_t const nlhs : {huge, std::numeric_limits<size_t>::max()}) {
        EXPECT_THROW(run({"sum", nlhs, direct({ArrayData::scalar(1)})}),
                     boost::numeric::positive_overflow);
    }
    EXPECT_EQ(Journal::find("call "), -1);
}

// The handle's array is released however the call ends.
TEST_F(FunctionCalls, AFunctionHandleIsCalledAndReleased) {
    // A handle travels as a shared portable array in the place where the other requests have a
    // function name.
    auto const handle = [](std::u16string name) {
        return std::make_shared<nuvrakdata::Array>(ArrayData::handle(std::move(name)));
    };
    auto const result = run({handle(u"numel"), 1, direct({ArrayData::chars(u"abcd")})});
    EXPECT_EQ(outputsOf(result).getOutputs(), std::vector<ArrayData>{ArrayData::scalar(4)});
    // The interpreter knows no such function, so the call ends in an exception. The argument and
    // the array made for the handle must be released on this path too, which TearDown checks.
    EXPECT_THROW(run({handle(u"nosuch"), 1, direct({ArrayData::scalar(1)})}),
                 Tolvarind::QException::QExceptionEnvelope);
}

// Portable inputs: an input over 2 GB is status 5, a failed conversion status 2; what was
// converted before is destroyed.
TEST_F(FunctionCalls, PortableInputsThatCannotBeConvertedFailTheCall) {
    struct Case {
        int badType;
        int status;
        std::string message;
    };
    for (Case const& c : {Case{nuvrakdata::Array::tooLargeType, 5,
                               "Error: At least one input argument is larger than 2 GB."},
                          Case{nuvrakdata::Array::unconvertibleType, 2,
                               "The portable array cannot be converted."}}) {
        // The good array comes first, so one conversion has succeeded when the second fails and
        // there is something to destroy.
        EDIDataWrapper const inputs({nuvrakdata::Array(ArrayData::scalar(1)),
                                     nuvrakdata::Array(ArrayData::scalar(2), c.badType)});
        try {
            run({"sum", 1, inputs});
            // Records the failure without leaving the test, so the other case still runs.
            ADD_FAILURE() << c.message;
        } catch (cmddistributor::RuntimeException const& e) {
            EXPECT_EQ(e.getExecutionStatus(), c.status);
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    EXPECT_EQ(Journal::find("call "), -1);
}

// The input factory always serialises handles; the output factory only when the outputs are not
// to be portable. A handle output that may not be serialised is status 2.
TEST_F(FunctionCalls, PortableOutputsUseTheirOwnFactorySettings) {
    // The settings that both factories share; the journal lines of the two can differ in the
    // handles flag alone.
    std::string const others = " filter=0 strings=1 oldcontext=1 tolerant=1 pod=1 quiet=1";
    for (bool const portable : {true, false}) {
        // The counts below are for one round, so the entries of the round before have to go.
        Journal::clear();
        EDIDataWrapper const inputs({nuvrakdata::Array(ArrayData::row({2, 3}))});
        FEvalIIP::Call call{"sum", 1, inputs, true, portable};
        auto const result = run(call);
        ASSERT_EQ(outputsOf(result).getPortableOutputs().size(), 1u);
        EXPECT_EQ(outputsOf(result).getPortableOutputs()[0].getData(), ArrayData::scalar(5));
        // With portable set, the input factory logs handles=1 and the output factory handles=0,
        // one line each. Without it both log handles=1, which gives 2 and 0.
        EXPECT_EQ(Journal::count("arrayfactory handles=1" + others), portable ? 1u : 2u);
        EXPECT_EQ(Journal::count("arrayfactory handles=0" + others), portable ? 1u : 0u);
    }
    Interpreter::onCall("handle", [](int, vxArray** plhs, int, vxArray**, inWorkSpace_tag*) {
        plhs[0] = matrix::createArray(ArrayData::handle(u"sum"));
    });
    try {
        // The last flag is true, so the output factory does not serialise handles and the value
        // the function returned is refused after the call.
        run({"handle", 1, EDIDataWrapper(), true, true});
        ADD_FAILURE() << "a handle output was serialised";
    } catch (cmddistributor::RuntimeException const& e) {
        EXPECT_EQ(e.getExecutionStatus(), 2);
        EXPECT_EQ(e.getMessage(), "Function handles are not serialized.");
    }
}

TEST_F(FunctionCalls, AResultWithoutErrorHasNoOutputs) {
    DefaultFEvalPlugin plugin(boost::make_shared<FEvalIIP const>(u"sum", 1));
    // No error still gives a result object of the ordinary kind, with an empty output list rather
    // than a null pointer.
    auto const result = plugin.createResult(boost::none);
    auto const* outputs = dynamic_cast<FEvalResult const*>(result.get());
    ASSERT_NE(outputs, nullptr);
    EXPECT_TRUE(outputs->getOutputs().empty());
    auto const failed = plugin.createResult(cmddistributor::RuntimeException(
        inExecutionStatus{2}, "failed", "", "", {}, {}, false, {}));
    // With an error the result takes over the status that the exception carries.
    EXPECT_EQ(failed->getStatus(), 2);
}

}  // namespace
