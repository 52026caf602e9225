/*
 * Computes time spans as plain values: zoomView and panView may leave the run, so their result
 * goes through clampView.
 */
#include "view.h"

#include <algorithm>

namespace trends {

// With a run of 0 to 10 s, 9.8..10.0 s is first widened to 9.65..10.15 s, then shifted back to
// 9.5..10.0 s.
View clampView(std::int64_t t0, std::int64_t t1, std::int64_t first, std::int64_t last, std::int64_t narrowest) {
  if (t1 - t0 < narrowest) {
    const std::int64_t mid = t0 / 2 + t1 / 2;
    t0 = mid - narrowest / 2;
    t1 = t0 + narrowest;
  }
  const std::int64_t width = std::max<std::int64_t>(0, std::min(t1 - t0, last - first));
  t0 = std::clamp(t0, first, std::max(first, last - width));
  return {t0, t0 + width};
}

View zoomView(const View& v, std::int64_t centre, double factor, std::int64_t narrowest) {
  const double w = static_cast<double>(v.t1 - v.t0);
  // Zooming 0..10 s by 0.5 about 2 s gives 1..6 s.
  const double nw = std::max(static_cast<double>(narrowest), w * factor);
  const double at = w > 0 ? static_cast<double>(centre - v.t0) / w : 0.5;
  const std::int64_t t0 = centre - static_cast<std::int64_t>(nw * at);
  return {t0, t0 + static_cast<std::int64_t>(nw)};
}

View panView(const View& v, int tenths) {
  const std::int64_t by = (v.t1 - v.t0) / 10 * tenths;
  return {v.t0 + by, v.t1 + by};
}

}  // namespace trends
