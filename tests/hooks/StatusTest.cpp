#include <gtest/gtest.h>

#include "tzk/Status.hpp"

// Each test runs in its own process, so the values start as the library was loaded.
TEST(Status, StartAtZeroAndSettersReturnThePreviousValue) {
    EXPECT_EQ(mnGetCodeBlockStatus(), 0);
    EXPECT_EQ(mnGetExecutionStatus(), inExecutionStatus{0});

    EXPECT_EQ(mnSetCodeBlockStatus(1), 0);
    EXPECT_EQ(mnSetCodeBlockStatus(-7), 1);
    EXPECT_EQ(mnGetCodeBlockStatus(), -7);

    EXPECT_EQ(mnSetExecutionStatus(inExecutionStatus{4}), inExecutionStatus{0});
    EXPECT_EQ(mnSetExecutionStatus(inExecutionStatus{123}), inExecutionStatus{4});
    EXPECT_EQ(mnGetExecutionStatus(), inExecutionStatus{123});
}
