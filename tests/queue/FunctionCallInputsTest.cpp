// The input arrays of function calls delivered to a queue manager: each released once, by the
// run that takes them or, for a call that never runs, when the call is let go.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EnqueueTestSupport.hpp"
#include "arrays/Array.hpp"
#include "foundation/cppmicroservices/Framework.hpp"
#include "nvutil/cmddistributor/IIPCoalescer.hpp"
#include "tzkhost/testing/FunctionCallComponent.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace enqtest {
namespace {

using arrays::ArrayData;
using nvutil::cmddistributor::CoalesceableData;
using nvutil::cmddistributor::FEvalIIP;
using nvutil::cmddistributor::IIPCoalescer;
using tzkhost::testing::Interpreter;

// A newer packet of its stream always makes the older one pointless.
class Superseding : public IIPCoalescer {
  public:
    int32_t decide(std::shared_ptr<CoalesceableData>, std::shared_ptr<CoalesceableData>) override {
        return SupersedesOlder;
    }
};

class FunctionCallInputs : public QueueFixture {
  protected:
    void SetUp() override {
        QueueFixture::SetUp();
        calls_ = tzkhost::testing::registerFunctionCallComponent();
    }
    void TearDown() override {
        QueueFixture::TearDown();
        EXPECT_EQ(Interpreter::liveArrays(), 0u);
        EXPECT_EQ(Interpreter::arraysDestroyedTwice(), 0u);
    }

    // Request 'id': "sum" of two new arrays at the pause point, the same array twice for one
    // of them.
    static IIPEnqueueMessage::Fields callFields(uint64_t id, WylID wylid,
                                                std::string pluginType = "feval") {
        auto f = packetFields(id, WTD::DEQUEUE_AT_PAUSE, wylid, pluginType);
        vxArray const* twice = matrix::createArray(ArrayData::scalar(2));
        std::vector<vxArray const*> inputs{matrix::createArray(ArrayData::scalar(1)), twice, twice};
        f.iip = boost::make_shared<FEvalIIP const>(FEvalIIP::Call{"sum", 1, std::move(inputs)},
                                                   TzkStreamID{0}, std::move(pluginType));
        return f;
    }

    nvutil::ScopedFactoryRegistration calls_;
};

TEST_F(FunctionCallInputs, EveryEndOfACallReleasesItsInputsOnce) {
    deliver(callFields(1, wylid_));
    EXPECT_EQ(Interpreter::liveArrays(), 2u);
    tzk_->dequeue(WTD::DEQUEUE_AT_PAUSE, boost::none);
    ASSERT_EQ(tzkhost::testing::repliesTo(1).size(), 1u);
    EXPECT_EQ(Interpreter::liveArrays(), 0u) << "the run destroyed them";

    deliver(callFields(2, wylid_));
    EXPECT_EQ(tzk_->cancel(IDType(2, 0), false),
              cmddistributor::IIPCancelReply::CancelStatus::DISCARDED);
    EXPECT_EQ(Interpreter::liveArrays(), 0u) << "cancelled";

    deliver(callFields(3, wylid_, "no such plugin type"));
    EXPECT_EQ(Interpreter::liveArrays(), 0u) << "turned away";

    // Superseded: the record of the older call describes its request.
    tzkhost::testing::captureLogs();
    tzkhost::testing::setLogLevelMask("tzk::DefaultTzk", tzk::logLevel::progress);
    auto const coalescer = std::make_shared<Superseding>();
    foundation::cppmicroservices::getFramework()->GetBundleContext().RegisterService<IIPCoalescer>(
        coalescer, {{"eventTag", std::string("tag")}});
    std::ostringstream olderRequest;
    for (uint64_t id : {4, 5}) {
        auto f = callFields(id, wylid_);
        f.coalescerName = u"tag";
        f.coalesceableData = std::make_shared<CoalesceableData>();
        if (id == 4) olderRequest << static_cast<void const*>(f.iip.get());
        deliver(std::move(f));
    }
    EXPECT_EQ(Interpreter::liveArrays(), 2u) << "only the newer call's";
    std::vector<std::string> coalescing;
    for (auto const& r : tzkhost::testing::capturedLogs("tzk::DefaultTzk"))
        if (r.text.starts_with("Coalescing")) coalescing.push_back(r.text);
    EXPECT_EQ(coalescing, std::vector<std::string>{"Coalescing older item from tag queue: " +
                                                   olderRequest.str() + "\n\"feval\" stream=0"});

    // Shut down with the newer call queued.
    deliver(callFields(6, wylid_));
    tzk_->shutdown();
    EXPECT_EQ(Interpreter::liveArrays(), 0u) << "shut down";
}

}  // namespace
}  // namespace enqtest
