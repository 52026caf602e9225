#include "ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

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

namespace {

// Time axes: about five round steps over the span; on the clock, ticks on
// whole clock steps, under a second for a short view.
TEST(Ticks, timeAxesTickAtRoundSecondsOrOnTheClock) {
  const struct {
    double lo, hi;
    std::optional<double> clockZero;  // the clock's seconds at 0
    double anchor, step;
  } cases[] = {
      {-10, 0, std::nullopt, -10, 2},           // a 10 s span: -10, -8 … 0, never 2.5
      {-60, 0, std::nullopt, -60, 20},          // a minute
      {-600, 0, std::nullopt, -600, 200},
      {0, 2, std::nullopt, 0, 0.5},
      {0, 60, 36000.0, 0, 10},                  // 10:00:00 at 0: 10:00:00, :10, :20 …
      {0, 60, 36003.0, 7, 10},                  // 10:00:03 at 0: the first tick at 10:00:10
      {0, 2, 36000.3, 0.2, 0.5},                // a two-second view: half seconds, 10:00:00.5 first
      {0, 0.5, 36000.0, 0, 0.1},                // the narrowest view: tenths
      {0, 7200, 0.0, 0, 1800},                  // two hours: half hours
      {0, 86400, 0.0, 0, 7200},                 // a day: two hours at most
  };
  for (const auto& c : cases) {
    const trends::TimeTicks t = trends::timeTicks(c.lo, c.hi, c.clockZero);
    EXPECT_DOUBLE_EQ(t.step, c.step) << c.lo << ".." << c.hi;
    EXPECT_NEAR(t.anchor, c.anchor, 1e-9) << c.lo << ".." << c.hi;
  }
}

// Value axes: round steps and room for the end labels; they only widen, to
// whole tenths of their span.
TEST(Ticks, valueScalesHaveRoundStepsAndOnlyWiden) {
  const trends::ValueScale v = trends::valueScale(32, 40);
  EXPECT_DOUBLE_EQ(v.step, 2);
  EXPECT_DOUBLE_EQ(v.anchor, 32);
  EXPECT_DOUBLE_EQ(v.shownLo, 31.2);
  EXPECT_DOUBLE_EQ(v.shownHi, 40.8);
  EXPECT_FALSE(trends::widenedScale(32, 40, 33, 39.9));  // inside: unchanged
  const auto up = trends::widenedScale(32, 40, 35, 45.2);
  ASSERT_TRUE(up);
  EXPECT_DOUBLE_EQ(up->lo, 32);  // the other end stays
  EXPECT_DOUBLE_EQ(up->hi, 46);  // a whole step (1 V) past the value
  const auto down = trends::widenedScale(-30, 30, -47, 0);
  ASSERT_TRUE(down);
  EXPECT_DOUBLE_EQ(down->lo, -48);  // steps of 6 A
  EXPECT_DOUBLE_EQ(down->hi, 30);
}

}  // namespace
