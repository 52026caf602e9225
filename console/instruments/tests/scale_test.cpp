/*
 * Checks the scale arithmetic that the meters and slides draw with: the value-to-pixel map, the
 * division into major and minor ticks, the automatic choice of minor ticks, and the label texts.
 * Tables cover the edges where a result changes, with one row on each side of a limit.
 */
#include "scale.h"

#include <gtest/gtest.h>

using namespace instruments;

TEST(ScaleMap, mapsBothWays) {
  const ScaleMap m{-10, 10, 30, 190};
  EXPECT_DOUBLE_EQ(m.transform(-10), 30);
  // Value 0 lies halfway along -10..10, so it lands halfway along 30..190: 30 + 10 / 20 * 160 =
  // 110.
  EXPECT_DOUBLE_EQ(m.transform(0), 110);
  EXPECT_DOUBLE_EQ(m.invTransform(190), 10);
  EXPECT_DOUBLE_EQ(m.invTransform(m.transform(3.7)), 3.7);
}

TEST(ScaleDiv, majorAndMinorTicksOfTheConsoleScales) {
  const ScaleDiv speed = divideScale(ScaleKind::Meter270, 0, 40, 20, 1);
  ASSERT_EQ(speed.major.size(), 21u);
  EXPECT_DOUBLE_EQ(speed.major[1], 2);
  EXPECT_DOUBLE_EQ(speed.major.back(), 40);
  ASSERT_EQ(speed.minor.size(), 20u);
  EXPECT_DOUBLE_EQ(speed.minor[0], 1);

  const ScaleDiv outer = divideScale(ScaleKind::Meter360, 0, 360, 12, 1);
  ASSERT_EQ(outer.major.size(), 12u);  // 360 coincides with 0 and is left out
  EXPECT_DOUBLE_EQ(outer.major.back(), 330);
  EXPECT_EQ(outer.minor.size(), 12u);

  const ScaleDiv twoMinor = divideScale(ScaleKind::Meter120, -30, 30, 12, 2);
  EXPECT_EQ(twoMinor.minor.size(), 24u);
  // Each division spans 60 / 12 = 5, and two minor ticks cut it into thirds, so the first lies 5 /
  // 3 above the start.
  EXPECT_DOUBLE_EQ(twoMinor.minor[0], -30 + 5.0 / 3);
}

TEST(ScaleDiv, automaticMinorTicks) {
  const struct {
    ScaleKind kind;
    int psub, parts;
    double px;
    int expected;
  } cases[] = {
      {ScaleKind::Meter120, -1, 7, 0, 1},  {ScaleKind::Meter120, -1, 8, 0, 0},
      {ScaleKind::Meter270, -1, 10, 0, 1}, {ScaleKind::Meter270, -1, 11, 0, 0},
      {ScaleKind::Meter360, -1, 6, 0, 1},  {ScaleKind::BarMeter, -1, 8, 31, 1},
      {ScaleKind::BarMeter, -1, 8, 30, 0}, {ScaleKind::BarMeter, 3, 8, 5, 3},
      {ScaleKind::Meter270, 0, 4, 0, 0},
  };
  // The parts count is printed on failure to help find the row.
  for (const auto& c : cases)
    EXPECT_EQ(minorTicksPerDivision(c.kind, c.psub, c.parts, c.px), c.expected) << c.parts;
}

TEST(ScaleLabels, decimalsFromTheSpanAndTheirTexts) {
  // A span of exactly 5 still gets whole numbers; 4.9 already gets one decimal.
  EXPECT_EQ(labelDecimals(ScaleKind::Meter270, 5), 0);
  EXPECT_EQ(labelDecimals(ScaleKind::Meter270, 4.9), 1);
  EXPECT_EQ(labelDecimals(ScaleKind::Meter270, 3), 1);
  EXPECT_EQ(labelDecimals(ScaleKind::Meter360, 2.9), 2);
  EXPECT_EQ(labelDecimals(ScaleKind::BarMeter, 4), 0);
  EXPECT_EQ(labelDecimals(ScaleKind::BarMeter, 2), 1);
  EXPECT_EQ(labelDecimals(ScaleKind::BarMeter, 1.9), 2);
  // Trailing zeros are dropped and negative zero loses its sign.
  const struct {
    double v;
    int d;
    const char* text;
  } cases[] = {{0, 0, "0"},   {0, 2, "0"},       {-0.0, 1, "0"},  {-30, 0, "-30"}, {330, 0, "330"},
               {0.5, 2, "0.5"}, {0.25, 2, "0.25"}, {1.5, 1, "1.5"}, {2.4, 1, "2.4"},  {0.1, 2, "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(scaleLabel(c.v, c.d), c.text) << c.v;
}
