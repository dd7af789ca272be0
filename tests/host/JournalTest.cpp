/*
 * Checks that the journal keeps entries in the order they were appended, finds and counts them by
 * text, and drops them while recording is off. The journal is shared static state, so each test
 * resets it first.
 */
#include <gtest/gtest.h>

#include "tzkhost/testing/HostState.hpp"

using tzkhost::testing::Journal;

TEST(Journal, KeepsOrderAndResetEmptiesIt) {
    tzkhost::testing::reset();
    Journal::append("a 1");
    Journal::append("b 2");
    Journal::append("a 3");
    EXPECT_EQ(Journal::find("a"), 0);
    // The second argument is the index to start from: from 1 on, the next match is "a 3" at 2.
    EXPECT_EQ(Journal::find("a", 1), 2);
    EXPECT_EQ(Journal::find("c"), -1);
    EXPECT_EQ(Journal::count("a"), 2u);
    tzkhost::testing::reset();
    EXPECT_TRUE(Journal::entries().empty());
}

TEST(Journal, RecordingOffDropsEntriesUntilResetAndBuildsNone) {
    tzkhost::testing::reset();
    int built = 0;
    // Counts its calls, which shows whether the journal built an entry or skipped the work.
    auto const make = [&built] {
        ++built;
        return "built " + std::to_string(built);
    };
    Journal::append("kept");
    Journal::append(make);
    Journal::setRecording(false);
    EXPECT_FALSE(Journal::recording());
    Journal::append("dropped");
    Journal::append(make);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(Journal::entries(), (std::vector<std::string>{"kept", "built 1"}));
    tzkhost::testing::reset();
    EXPECT_TRUE(Journal::recording());
    Journal::append("recorded again");
    Journal::append(make);
    // The number 2 confirms that the call made while recording was off never ran the callable.
    EXPECT_EQ(Journal::entries(), (std::vector<std::string>{"recorded again", "built 2"}));
}
