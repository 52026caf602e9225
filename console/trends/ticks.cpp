/*
 * Chooses round tick steps and the axis bounds that go with them. timeTicks and valueScale divide
 * a span into a raw step, raise it to a round one (through roundStep, or from a fixed list for
 * clock axes) and put the anchor on a multiple of it. widenedScale builds its larger scale through
 * valueScale, and ticksWithin rounds ticks to the decimals that decimalsFor finds. No state is
 * kept between calls.
 */
#include "ticks.h"

#include <algorithm>
#include <cmath>

namespace trends {

double roundStep(double raw, std::initializer_list<double> multipliers) {
  // A zero, negative or non-finite span gives 1, so callers can divide by the step.
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  // The tolerance keeps a raw step that is round but for floating-point error from being raised to
  // the next one.
  for (double m : multipliers)
    if (m * p >= raw * (1 - 1e-12)) return m * p;
  return 10 * p;
}

int decimalsFor(double step) {
  for (int d = 0; d < 9; ++d) {
    const double scaled = step * std::pow(10.0, d);
    if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) return d;
  }
  return 9;
}

std::vector<double> ticksWithin(double lo, double hi, double step) {
  std::vector<double> out;
  // More than 1000 steps gives no ticks, which bounds the vector.
  if (!(step > 0) || !(hi >= lo) || !std::isfinite(lo) || !std::isfinite(hi) || (hi - lo) / step > 1000) return out;
  const double slack = step * 1e-9;
  const double unit = std::pow(10.0, decimalsFor(step));
  // Each tick is multiplied out from a whole k, so rounding errors don't add up along the axis.
  for (double k = std::ceil((lo - slack) / step); k * step <= hi + slack; ++k)
    out.push_back(std::round(k * step * unit) / unit);
  return out;
}

TimeTicks timeTicks(double lo, double hi, std::optional<double> clockZeroS) {
  if (!clockZeroS) {
    const double step = roundStep((hi - lo) / 5, {1.0, 2.0, 5.0});
    return {std::ceil(lo / step) * step, step};
  }
  const double raw = (hi - lo) / 6;
  double step = 7200;
  for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0})
    if (s >= raw) {
      step = s;
      break;
    }
  // Rounds up on the clock, then shifts back: lo -10 with the clock at 43203 and step 5 goes
  // 43193, 43195, -8.
  return {std::ceil((lo + *clockZeroS) / step) * step - *clockZeroS, step};
}

ValueScale valueScale(double lo, double hi) {
  const double step = roundStep((hi - lo) / 4, {1.0, 2.0, 2.5, 5.0});
  const double room = (hi - lo) * 0.1;
  return {lo, hi, lo - room, hi + room, std::floor(lo / step) * step, step};
}

std::optional<ValueScale> widenedScale(double scaleLo, double scaleHi, double lo, double hi) {
  if (lo >= scaleLo && hi <= scaleHi) return std::nullopt;
  const double step = std::max(1.0, (scaleHi - scaleLo) / 10);
  // Only the end that was passed moves: 0 to 100 with a value of 103 has a step of 10 and becomes
  // 0 to 110.
  return valueScale(lo < scaleLo ? std::floor(lo / step) * step : scaleLo, hi > scaleHi ? std::ceil(hi / step) * step : scaleHi);
}

}  // namespace trends
