/*
 * Rounds halves to even and counts a gauge's segments, lit or in all.
 */
#include "meter_state.h"

#include <cmath>

namespace instruments {

long roundHalfEven(double x) {
  const double f = std::floor(x);
  const double diff = x - f;
  if (diff > 0.5) return static_cast<long>(f) + 1;
  if (diff < 0.5) return static_cast<long>(f);
  return static_cast<long>(std::fmod(f, 2.0) == 0.0 ? f : f + 1);
}

int gaugeLitCount(double v, double lo, double hi, int L, int w, int gap) {
  v = std::clamp(v, lo, hi);
  const double p = hi > lo ? 100.0 * (v - lo) / (hi - lo) : 0.0;
  const long px = roundHalfEven(p / 100.0 * L);
  // With L 100, w 8 and gap 2, 45% gives 45 pixels, then 4.5, so 4 segments; 55% gives 6.
  return static_cast<int>(roundHalfEven(static_cast<double>(px) / (w + gap)));
}

// The last segment needs no gap after it, hence L + gap.
int gaugeSegmentCount(int L, int w, int gap) { return w + gap > 0 ? (L + gap) / (w + gap) : 0; }

}  // namespace instruments
