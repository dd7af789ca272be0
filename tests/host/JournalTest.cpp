#include <gtest/gtest.h>

#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

TEST(Journal, KeepsOrderAndResetEmptiesIt) {
    tzkhost::testing::reset();
    Journal::append("a 1");
    Journal::append("b 2");
    Journal::append("a 3");
    EXPECT_EQ(Journal::find("a"), 0);
    EXPECT_EQ(Journal::find("a", 1), 2);
    EXPECT_EQ(Journal::find("c"), -1);
    EXPECT_EQ(Journal::count("a"), 2u);
    tzkhost::testing::reset();
    EXPECT_TRUE(Journal::entries().empty());
}

TEST(Journal, RecordingOffDropsEntriesUntilReset) {
    tzkhost::testing::reset();
    Journal::append("kept");
    Journal::setRecording(false);
    EXPECT_FALSE(Journal::recording());
    Journal::append("dropped");
    EXPECT_EQ(Journal::entries(), std::vector<std::string>{"kept"});
    tzkhost::testing::reset();
    EXPECT_TRUE(Journal::recording());
    Journal::append("recorded again");
    EXPECT_EQ(Journal::count("recorded again"), 1u);
}
