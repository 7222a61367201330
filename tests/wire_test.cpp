/*
 * Checks that BuildSearch returns 8 when given a 511-byte buffer.
 */
#include "wire.h"
#include <gtest/gtest.h>
TEST(Wire, Search) { uint8_t b[511]; EXPECT_EQ(tvn::wire::BuildSearch(b), 8u); }
