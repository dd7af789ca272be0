// The host's crash-report properties: set, replaced and removed, each step journalled.
#include "services/machine_config/CrashReportProperties.hpp"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace {

using tzkhost::testing::crashReportProperty;
using tzkhost::testing::Journal;

TEST(CrashReportProperties, SetReplaceAndRemoveUnderAnyKey) {
    tzkhost::testing::reset();
    auto& properties = services::machine_config::instance().getCrashReportProperties();
    properties.resetProperty("Interpreter 1", "a");
    properties.resetProperty("Interpreter 1", "b");
    properties.removeProperty("Interpreter 1");
    properties.removeProperty("Interpreter 1");  // none left: nothing happens
    // A property set after another was removed is its own, and the removed one stays away.
    properties.resetProperty("Interpreter 2", std::string(300, 'x'));
    EXPECT_EQ(crashReportProperty("Interpreter 1"), std::nullopt);
    EXPECT_EQ(crashReportProperty("Interpreter 2"), std::string(300, 'x'));
    properties.resetProperty("Interpreter 1", "c");
    EXPECT_EQ(crashReportProperty("Interpreter 1"), "c");
    EXPECT_EQ(Journal::entries(),
              (std::vector<std::string>{
                  "crash property Interpreter 1=a", "crash property Interpreter 1=b",
                  "crash property Interpreter 1 removed",
                  "crash property Interpreter 2=" + std::string(256, 'x') + "... (300 bytes)",
                  "crash property Interpreter 1=c"}));
}

// Removing one of several set properties leaves the others as they were, and one set after it
// is found under its own key.
TEST(CrashReportProperties, RemovingOneOfSeveralKeepsTheOthers) {
    tzkhost::testing::reset();
    auto& properties = services::machine_config::instance().getCrashReportProperties();
    for (std::string const name : {"1", "2", "3"})
        properties.resetProperty("Interpreter " + name, "v" + name);
    properties.removeProperty("Interpreter 1");
    properties.resetProperty("A key long enough to be kept outside the text itself", "long");
    properties.removeProperty("Interpreter 3");
    properties.resetProperty("Interpreter 2", "w2");
    EXPECT_EQ(crashReportProperty("Interpreter 1"), std::nullopt);
    EXPECT_EQ(crashReportProperty("Interpreter 2"), "w2");
    EXPECT_EQ(crashReportProperty("Interpreter 3"), std::nullopt);
    EXPECT_EQ(crashReportProperty("A key long enough to be kept outside the text itself"), "long");
    properties.resetProperty("Interpreter 3", "v3");
    EXPECT_EQ(crashReportProperty("Interpreter 3"), "v3");
}

// Interpreters on several threads, each with a key of its own set for the first time by all of
// them at once, then set and removed around each of many runs: each keeps its own property, and
// a key that another thread reads meanwhile has one of the values it was given, or none.
TEST(CrashReportProperties, KeysOfSeveralThreadsAtOnce) {
    tzkhost::testing::reset();
    Journal::setRecording(false);
    auto& properties = services::machine_config::instance().getCrashReportProperties();
    constexpr int threads = 4;
    std::latch start(threads + 1);
    std::vector<std::thread> interpreters;
    for (int t = 0; t < threads; ++t) {
        interpreters.emplace_back([&, t] {
            std::string const key = "Interpreter " + std::to_string(100 + t);
            start.arrive_and_wait();
            for (int run = 0; run < 200; ++run) {
                properties.resetProperty(key, "run " + std::to_string(run));
                properties.removeProperty(key);
            }
            properties.resetProperty(key, "last");
        });
    }
    start.arrive_and_wait();
    for (int look = 0; look < 200; ++look) {
        auto const seen = crashReportProperty("Interpreter 100");
        EXPECT_TRUE(!seen || seen->starts_with("run ") || *seen == "last") << seen.value_or("none");
    }
    for (auto& interpreter : interpreters) interpreter.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(crashReportProperty("Interpreter " + std::to_string(100 + t)), "last");
    tzkhost::testing::reset();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(crashReportProperty("Interpreter " + std::to_string(100 + t)), std::nullopt);
}

}  // namespace
