/*
 * Exercises packaged tasks at two levels, first by calling the plugin directly and then by running
 * it inside its packet. The direct tests wrap a task in options with the fixed identifier (4, 2)
 * and expect execute to return the task's value under that identifier. A throwing task marks the
 * difference between the levels: the plugin lets the exception out, while the packet turns it into
 * an error result for the requester.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "PacketTestSupport.hpp"
#include "plugins/PackagedTaskPlugin.hpp"

using namespace tzk;
using nvutil::cmddistributor::FEvalIIP;
using nvutil::cmddistributor::PackagedTaskIIP;
using nvutil::cmddistributor::PackagedTaskResult;

namespace {

PluginOptions optionsFor(boost::shared_ptr<nvutil::cmddistributor::IIP const> iip) {
    return PluginOptions(std::move(iip), IDType(4, 2), WylID(1), WhenToDequeue::DEQUEUE_AT_PPE,
                         u"");
}

// The returned reference points into the object that r still owns, so r has to outlive its use.
PackagedTaskResult const& asTaskResult(std::unique_ptr<cmddistributor::IIPResult> const& r) {
    auto const* task = dynamic_cast<PackagedTaskResult const*>(r.get());
    EXPECT_NE(task, nullptr);
    return *task;
}

}  // namespace

TEST(PackagedTask, ReturnsTheTaskValueUnderThePacketIdentifier) {
    PackagedTaskPlugin plugin(optionsFor(PackagedTaskIIP::make([] { return boost::any(42); })));
    auto const result = plugin.execute(nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getID(), IDType(4, 2));
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_EQ(boost::any_cast<int>(asTaskResult(result).getValue()), 42);
}

TEST(PackagedTask, NoTaskGivesAnEmptyValueWithTheIdentifier) {
    // An empty function, a task returning nothing, and a packet of another type look alike.
    PackagedTaskPlugin empty(optionsFor(PackagedTaskIIP::make({})));
    PackagedTaskPlugin nothing(optionsFor(PackagedTaskIIP::make([] { return boost::any(); })));
    PackagedTaskPlugin other(optionsFor(boost::make_shared<FEvalIIP const>(u"f", 1)));
    for (auto* plugin : {&empty, &nothing, &other}) {
        auto const result = plugin->execute(nullptr);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getID(), IDType(4, 2));
        EXPECT_TRUE(asTaskResult(result).getValue().empty());
    }
}

TEST(PackagedTask, TheTaskExceptionLeavesExecute) {
    PackagedTaskPlugin plugin(optionsFor(
        PackagedTaskIIP::make([]() -> boost::any { throw std::runtime_error("task failed"); })));
    // Nothing at plugin level converts the exception, so a direct caller has to expect the task's
    // own exception type.
    EXPECT_THROW(plugin.execute(nullptr), std::runtime_error);
}

TEST(PackagedTask, TheRegisteredCreatorRefusesOptionsWithoutAPacket) {
    // A null packet is refused at creation, whereas a packet holding an empty function still
    // yields a plugin.
    EXPECT_THROW(createPackagedTaskPlugin(optionsFor(nullptr), WylID(1)), std::exception);
    std::unique_ptr<BaseTzkPlugin> plugin(
        createPackagedTaskPlugin(optionsFor(PackagedTaskIIP::make({})), WylID(1)));
    EXPECT_NE(dynamic_cast<PackagedTaskPlugin*>(plugin.get()), nullptr);
    EXPECT_TRUE(plugin->isInstanceOf("packaged_task, no wyl"));
}

class PackagedTaskPacket : public tzktest::PacketTest {};

TEST_F(PackagedTaskPacket, RunsThroughItsPacketAndAnswersWithTheValue) {
    // The 3 ties the request to its answer, which onlyResult(3) looks up afterwards.
    auto packet = task(3, [] { return boost::any(std::string("done")); });
    ASSERT_TRUE(packet);
    packet->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);
    auto const result = boost::dynamic_pointer_cast<PackagedTaskResult const>(onlyResult(3));
    ASSERT_TRUE(result);
    EXPECT_EQ(boost::any_cast<std::string>(result->getValue()), "done");
}

TEST_F(PackagedTaskPacket, ATaskFailureIsTheRequestersError) {
    auto packet = task(3, []() -> boost::any { throw std::runtime_error("task failed"); });
    packet->execute(nullptr, {}, WhenToDequeue::DEQUEUE_AT_PROMPT);
    auto const result = onlyResult(3);
    ASSERT_TRUE(result && result->getError());
    // Status 2 sets the failed task apart from the 0 a successful one reports, and the exception's
    // text arrives as the error message.
    EXPECT_EQ(result->getStatus(), 2);
    EXPECT_EQ(result->getError()->getMessage(), "task failed");
}
