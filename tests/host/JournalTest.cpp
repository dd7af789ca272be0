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
