#pragma once
// Ticks at round values, for the plots' axes and the report's charts alike.

#include <initializer_list>
#include <optional>
#include <vector>

namespace trends {

// The smallest step of m times a power of ten (m one of `multipliers`, in
// increasing order) that is at least `raw` (> 0).
double roundStep(double raw, std::initializer_list<double> multipliers = {1.0, 2.0, 5.0});
// The multiples of `step` inside [lo, hi], each as printed (no 0.30000000000000004).
std::vector<double> ticksWithin(double lo, double hi, double step);
// The decimals a label needs to show a multiple of `step` whole (0 for 5, 1 for 0.5, 2 for 0.25).
int decimalsFor(double step);

// A time axis from `lo` to `hi` seconds: ticks at whole steps of 1, 2 or 5
// times a power of ten, about five over the span (never 2.5: a 10 s span
// reads -10, -8 … 0). With `clockZeroS` (the clock's seconds at 0, local
// time of day) they fall on whole clock steps instead, one more as clock
// labels are narrow: a tenth, a fifth or half a second, 1, 2, 5, 10, 15 or
// 30 s, 1, 2, 5, 10, 15 or 30 min, 1 or 2 h. `anchor` is the first tick.
struct TimeTicks {
  double anchor, step;
};
TimeTicks timeTicks(double lo, double hi, std::optional<double> clockZeroS = std::nullopt);

// A value axis showing `lo` to `hi`: ticks at a round step (1, 2, 2.5 or 5
// times a power of ten), four or so to the range, from `anchor`, and a
// tenth of the range's room above and below so the end labels show whole.
struct ValueScale {
  double lo, hi;            // what it is to show
  double shownLo, shownHi;  // with the room
  double anchor, step;
};
ValueScale valueScale(double lo, double hi);
// A scale showing `scaleLo` to `scaleHi` after values from `lo` to `hi`
// came: it only grows, to whole steps of a tenth of its span (at least 1);
// nothing when they were inside.
std::optional<ValueScale> widenedScale(double scaleLo, double scaleHi, double lo, double hi);

}  // namespace trends
