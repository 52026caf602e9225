/*
 * Drives the meter arithmetic without a window or a clock. A test gives a MeterState its scale and
 * damping, hands it a target with set(), and calls step() to move the shown value, the peak and
 * the range flags; blink() then works from those flags. The order matters, because set() alone
 * leaves the shown value and the flags as they were until the next step. The gauge functions are
 * plain calculations from value, range and pixel width.
 */
#include "meter_state.h"

#include <gtest/gtest.h>

using namespace instruments;

namespace {
MeterState speedometer() {
  MeterState s;
  s.valueStart = 0;
  s.valueEnd = 40;
  s.damping = 3;
  s.peakMode = PeakMode::ppDrag;
  s.dampPeak = 100;
  return s;
}
}  // namespace

TEST(MeterState, dampingCoversAQuarterOfTheDistancePerStep) {
  MeterState s = speedometer();
  ASSERT_TRUE(s.set(40));
  // Damping 3 moves the pointer by 1/(3+1) of what is left: 0 + 40/4 = 10, then 10 + 30/4 = 17.5,
  // then 17.5 + 22.5/4 = 23.125.
  const double expected[] = {10, 17.5, 23.125, 27.34375};
  for (double e : expected) {
    s.step();
    EXPECT_DOUBLE_EQ(s.shown, e);
    EXPECT_DOUBLE_EQ(s.peak, e);  // the peak rises with the pointer
  }
  EXPECT_FALSE(s.set(40));  // the same value again: nothing to do
}

TEST(MeterState, dragPeakDriftsBackByOneHundredFirst) {
  MeterState s = speedometer();
  s.damping = 0;
  s.set(40);
  s.step();
  s.set(0);
  s.step();
  EXPECT_DOUBLE_EQ(s.shown, 0);
  // With dampPeak 100 a falling peak keeps 100/101 of its distance to the pointer, here at 0, so
  // 40 becomes about 39.6.
  EXPECT_DOUBLE_EQ(s.peak, 40.0 * 100 / 101);
  s.step();
  EXPECT_DOUBLE_EQ(s.peak, 40.0 * 100 / 101 * 100 / 101);
}

TEST(MeterState, peakHoldsAndIsClampedToTheScale) {
  MeterState s;
  s.valueStart = -30;
  s.valueEnd = 30;
  s.peakMode = PeakMode::ppPeak;
  s.set(-10);
  s.step();
  EXPECT_DOUBLE_EQ(s.peak, 0);  // starts at 0.0, above -10
  s.set(35);
  s.step();
  EXPECT_DOUBLE_EQ(s.peak, 30);
  EXPECT_TRUE(s.over);
  EXPECT_DOUBLE_EQ(s.pointerValue(), 30);
  s.set(-50);
  s.step();
  EXPECT_DOUBLE_EQ(s.peak, 30);
  EXPECT_TRUE(s.under);
  EXPECT_DOUBLE_EQ(s.pointerValue(), -30);
}

TEST(MeterState, blinkTogglesOnlyTheOutOfRangeEnd) {
  MeterState s = speedometer();
  s.damping = 0;
  s.set(50);
  s.step();
  // The result says whether a box changed, not whether one is lit: switching the box off also
  // returns true.
  EXPECT_TRUE(s.blink());
  EXPECT_TRUE(s.endBox);
  EXPECT_FALSE(s.startBox);
  EXPECT_TRUE(s.blink());
  EXPECT_FALSE(s.endBox);
  EXPECT_TRUE(s.blink());
  s.set(30);
  s.step();
  EXPECT_TRUE(s.blink());  // back in range: the box goes at the next call
  EXPECT_FALSE(s.endBox);
  EXPECT_FALSE(s.blink());
}

TEST(Gauge, litCountHalvesToEvenAndClamps) {
  // The receive-queue gauge: 273 wide, frame 4 on each side, row 2 inside: L = 261.
  EXPECT_EQ(gaugeSegmentCount(261, 8, 1), 29);
  // Full scale is 261 pixels, and a segment with its gap takes 8 + 1, so 261 / 9 = 29 are lit.
  EXPECT_EQ(gaugeLitCount(4095, 0, 4095, 261, 8, 1), 29);
  EXPECT_EQ(gaugeLitCount(5000, 0, 4095, 261, 8, 1), 29);
  EXPECT_EQ(gaugeLitCount(0, 0, 4095, 261, 8, 1), 0);
  EXPECT_EQ(gaugeLitCount(-5, 0, 4095, 261, 8, 1), 0);
  // 4.5 pixels -> 4 (even), 4 / 9 -> 0; 13.5 px -> 14 -> 2 (1.56).
  EXPECT_EQ(gaugeLitCount(4.5, 0, 100, 100, 8, 1), 0);
  EXPECT_EQ(gaugeLitCount(13.5, 0, 100, 100, 8, 1), 2);
  // 40.5 px -> 40 -> 4.44 -> 4; 85.5 px -> 86 -> 9.56 -> 10.
  EXPECT_EQ(gaugeLitCount(40.5, 0, 100, 100, 8, 1), 4);
  EXPECT_EQ(gaugeLitCount(85.5, 0, 100, 100, 8, 1), 10);
  EXPECT_EQ(roundHalfEven(2.5), 2);
  EXPECT_EQ(roundHalfEven(3.5), 4);
  EXPECT_EQ(roundHalfEven(-2.5), -2);
}

TEST(MeterState, aSettledStateStepsToItselfAndAChangeUnsettlesIt) {
  MeterState s = speedometer();
  EXPECT_TRUE(s.settled());  // at rest at 0
  s.set(40);
  EXPECT_FALSE(s.settled());
  int steps = 0;
  // The cap makes a state that never comes to rest fail the assertion below instead of hanging the
  // run.
  while (!s.settled() && steps < 100000) {
    s.step();
    ++steps;
  }
  ASSERT_TRUE(s.settled());
  EXPECT_GT(steps, 10);
  const MeterState before = s;
  s.step();
  EXPECT_EQ(s.shown, before.shown);
  EXPECT_EQ(s.peak, before.peak);
  s.set(50);  // beyond the end: the flags change at the next step
  EXPECT_FALSE(s.settled());
}
