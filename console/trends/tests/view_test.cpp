// The view of a recorded run: kept within the run, zoomed about the time
// under the pointer, panned by tenths.
#include "view.h"

#include <gtest/gtest.h>

namespace {

using trends::View;

// The narrow case asks for 30.0 s to 30.1 s, whose middle is 30.05 s, and wants a quarter of a
// second either side of it: 29.8 s to 30.3 s. The last case asks for no width at the very end,
// where widening about the middle would reach past the run, so the whole half second must lie
// before it.
TEST(View, aViewIsKeptWithinTheRunAndNeverNarrowerThanHalfASecond) {
  constexpr std::int64_t first = 1'000'000, last = 61'000'000;  // a minute's run
  const struct {
    const char* what;
    std::int64_t t0, t1;
    View want;
  } cases[] = {
      {"inside: as asked", 10'000'000, 20'000'000, {10'000'000, 20'000'000}},
      {"before the start: moved to it", -5'000'000, 5'000'000, {first, first + 10'000'000}},
      {"past the end: moved back", 55'000'000, 65'000'000, {last - 10'000'000, last}},
      {"wider than the run: the whole run", -100'000'000, 200'000'000, {first, last}},
      {"narrower than half a second: widened about its middle", 30'000'000, 30'100'000, {29'800'000, 30'300'000}},
      {"empty, at the end: half a second back from it", last, last, {last - 500'000, last}},
  };
  for (const auto& c : cases) {
    const View v = trends::clampView(c.t0, c.t1, first, last);
    EXPECT_EQ(v.t0, c.want.t0) << c.what;
    EXPECT_EQ(v.t1, c.want.t1) << c.what;
  }
}

TEST(View, zoomingKeepsTheTimeUnderThePointerInItsPlace) {
  const View v{10'000'000, 20'000'000};
  for (const std::int64_t centre : {10'000'000LL, 12'500'000LL, 20'000'000LL}) {
    // The pointer's share of the width: 0 at the left edge, 0.25 for 12.5 s, 1 at the right edge.
    // It must be the same after the zoom.
    const double before = static_cast<double>(centre - v.t0) / static_cast<double>(v.t1 - v.t0);
    for (const double factor : {0.8, 1.25, 0.5, 2.0}) {
      const View z = trends::zoomView(v, centre, factor);
      // A factor below 1 narrows the view and one above 1 widens it; a microsecond is allowed for
      // rounding.
      EXPECT_NEAR(static_cast<double>(z.t1 - z.t0), 10e6 * factor, 1) << factor;
      EXPECT_NEAR(static_cast<double>(centre - z.t0) / static_cast<double>(z.t1 - z.t0), before, 1e-6) << centre << " " << factor;
    }
  }
  // Never narrower than half a second, however far in.
  const View z = trends::zoomView({0, 600'000}, 300'000, 0.1);
  // A tenth of 0.6 s would be 0.06 s, so the limit decides the width.
  EXPECT_EQ(z.t1 - z.t0, trends::kNarrowestViewUs);
  EXPECT_EQ(z.t0, 300'000 - trends::kNarrowestViewUs / 2);
}

TEST(View, panningMovesByTenthsOfTheView) {
  // A tenth of this view is 1 s, so both edges move by whole seconds and the width stays 10 s.
  const View back = trends::panView({10'000'000, 20'000'000}, -1);
  EXPECT_EQ(back.t0, 9'000'000);
  EXPECT_EQ(back.t1, 19'000'000);
  const View on = trends::panView({10'000'000, 20'000'000}, 3);
  EXPECT_EQ(on.t0, 13'000'000);
  EXPECT_EQ(on.t1, 23'000'000);
}

}  // namespace
