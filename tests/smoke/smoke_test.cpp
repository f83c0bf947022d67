/*
 * Checks that the test binary links and tesselSmoke returns 42.
 */
#include <gtest/gtest.h>
int tesselSmoke();
TEST(Smoke, Works) { EXPECT_EQ(tesselSmoke(), 42); }
