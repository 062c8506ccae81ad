/*
 * Calls one library function to show that the tests build and link.
 */
#include <gtest/gtest.h>

#include "system/compose.h"

TEST(Smoke, Builds) { EXPECT_TRUE(zelkora::system::CompareHelmVersion("v3.8.2")); }
