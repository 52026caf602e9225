#include "ticks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Ticks, stepsAreRoundAndTicksAreTheirMultiplesInside) {
  const struct {
    double lo, hi;
    int about;
    double step;
    std::vector<double> ticks;
    int decimals;
  } cases[] = {
      {0, 22, 5, 5, {0, 5, 10, 15, 20}, 0},                    // a 22 s run: not 0, 4.4, 8.8 …
      {0, 1.3, 5, 0.5, {0, 0.5, 1}, 1},                        // a short one
      {6.6, 14.3, 4, 2, {8, 10, 12, 14}, 0},                   // not 6.6, 10.5, 14.3
      {0, 9, 4, 2.5, {0, 2.5, 5, 7.5}, 1},                     // with 2.5 among the multipliers
      {-0.35, 0.35, 4, 0.2, {-0.2, 0, 0.2}, 1},                // across zero, exactly zero
      {0.1, 0.7, 4, 0.2, {0.2, 0.4, 0.6}, 1},                  // printed as they read
      {36, 36.0001, 4, 0.00005, {36, 36.00005, 36.0001}, 5},   // a flat line's tiny range
  };
  for (const auto& c : cases) {
    const double step = trends::roundStep((c.hi - c.lo) / c.about, c.hi == 9 ? std::initializer_list<double>{1, 2, 2.5, 5}
                                                                                : std::initializer_list<double>{1, 2, 5});
    EXPECT_DOUBLE_EQ(step, c.step) << c.lo << ".." << c.hi;
    const std::vector<double> t = trends::ticksWithin(c.lo, c.hi, step);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << ".." << c.hi;
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_DOUBLE_EQ(t[i], c.ticks[i]) << c.lo << ".." << c.hi << " #" << i;
    EXPECT_EQ(trends::decimalsFor(step), c.decimals) << c.lo << ".." << c.hi;
  }
}

TEST(Ticks, nothingToDrawGivesNoTicksNeverALoopWithoutEnd) {
  EXPECT_DOUBLE_EQ(trends::roundStep(0), 1);
  EXPECT_DOUBLE_EQ(trends::roundStep(-3), 1);
  EXPECT_TRUE(trends::ticksWithin(0, 10, 0).empty());
  EXPECT_TRUE(trends::ticksWithin(10, 0, 1).empty());
  EXPECT_TRUE(trends::ticksWithin(0, 1e9, 1e-3).empty());  // more than a thousand: none
  EXPECT_TRUE(trends::ticksWithin(0, INFINITY, 1).empty());
}

}  // namespace
