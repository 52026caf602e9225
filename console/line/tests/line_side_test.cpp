// placeholder, replaced below
#include <gtest/gtest.h>
TEST(LineSide, builds) { SUCCEED(); }
