#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/modules/ModuleLoader.hpp"
#include "interpreter/Output.hpp"
#include "services/io/Capture.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Modules.hpp"

using services::io::CapturedChunk;
using services::io::CapturedChunks;
using services::io::NVStream;

namespace {
class OutputCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        tzkhost::testing::Interpreter::captureOutput();
    }
};
}  // namespace

TEST_F(OutputCapture, EachWriteIsOneChunkInOrderAndTheStreamsComeBack) {
    CapturedChunks const chunks = services::io::captureTextOf(
        [] {
            // Three writes give three chunks: the two error writes in a row are not joined, and
            // the empty one still counts.
            interpreter::writeOutput(u"a");
            interpreter::writeError(u"b");
            interpreter::writeError(u"");
        },
        {});
    EXPECT_EQ(chunks, (CapturedChunks{CapturedChunk{nvutil::io::OUTPUT_STREAM, u"a"},
                                      CapturedChunk{nvutil::io::ERROR_STREAM, u"b"},
                                      CapturedChunk{nvutil::io::ERROR_STREAM, u""}}));
    // The callable's exception passes through captureTextOf, so the write below also covers the
    // streams' return after a throw.
    EXPECT_THROW(services::io::captureTextOf([] { throw std::runtime_error("print failed"); }, {}),
                 std::runtime_error);
    // After either end the interpreter's streams are where they were.
    interpreter::writeOutput(u"after");
    // The captured "a" is absent here: captured text does not also go to the interpreter's output.
    EXPECT_EQ(tzkhost::testing::Interpreter::output(), u"after");
}

TEST_F(OutputCapture, SinkStackOfAStream) {
    NVStream& out = NVStream::NVOut();
    EXPECT_TRUE(out.getStack().empty());
    // The command window is not an entry of the stack, so a stream with nothing pushed has nothing
    // to pop.
    EXPECT_THROW(out.pop(), std::logic_error);
    auto proxy =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, nullptr);
    EXPECT_EQ(proxy,
              services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, nullptr));
    out.push(proxy);
    ASSERT_EQ(out.getStack().size(), 1u);
    // The proxy's buffer writes to the stream itself.
    std::u16string const text = u"shown";
    out.getStack().back()->getUnicodeOutStreamBuffer()->sputn(text.data(), 5);
    EXPECT_EQ(out.written(), u"shown");
    proxy->setDirty(true);
    EXPECT_TRUE(proxy->isDirty());
    EXPECT_GE(tzkhost::testing::Journal::find("io setDirty 0 1"), 0);
    tzkhost::testing::reset();
    EXPECT_TRUE(out.getStack().empty());
}

// The proxy is one for the whole process: the interpreter threads of two contexts that start
// command lines at once mark it dirty at the same time.
TEST_F(OutputCapture, TwoThreadsMarkTheCommandWindowDirtyAtOnce) {
    auto const proxy =
        services::io::ActiveCmdWinSinkProxy::getInstance(nvutil::io::OUTPUT_STREAM, nullptr);
    // Nothing that the journal would record comes between the two.
    tzkhost::testing::Journal::setRecording(false);
    proxy->setDirty(false);
    std::thread first([&] { proxy->setDirty(true); });
    std::thread second([&] { proxy->setDirty(true); });
    first.join();
    second.join();
    EXPECT_TRUE(proxy->isDirty());
}

TEST(ModuleLoader, LoadsAreRecordedAndFailAsTold) {
    tzkhost::testing::reset();
    int status = -1;
    EXPECT_NE(utGetModule(u"/lib/x.dll", &status), nullptr);
    EXPECT_EQ(status, 0);
    // Only one load is told to fail: y.dll fails at the next call and loads at the one after.
    tzkhost::testing::Modules::failNextLoads(1, u"missing");
    EXPECT_EQ(utGetModule(u"/lib/y.dll", &status), nullptr);
    EXPECT_NE(status, 0);
    EXPECT_EQ(utLastLibraryError(), u"missing");
    EXPECT_NE(utGetModule(u"/lib/y.dll", &status), nullptr);
    // One request for x.dll and two for y.dll: a failed load is counted too.
    EXPECT_EQ(tzkhost::testing::Modules::requested().size(), 3u);
    EXPECT_GE(tzkhost::testing::Journal::find("module load /lib/y.dll failed"), 0);
    // The module of an address in this program is a file that exists.
    static int const here = 0;
    EXPECT_TRUE(std::filesystem::exists(fl::i18n::detail::get_module_path_from_address(&here)));
}
