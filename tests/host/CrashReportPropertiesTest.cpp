// The host's crash-report properties: set, replaced and removed, each step journalled.
#include "services/machine_config/CrashReportProperties.hpp"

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

}  // namespace
