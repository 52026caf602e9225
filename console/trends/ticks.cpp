#include "ticks.h"

#include <cmath>

namespace trends {

double roundStep(double raw, std::initializer_list<double> multipliers) {
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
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
  if (!(step > 0) || !(hi >= lo) || !std::isfinite(lo) || !std::isfinite(hi) || (hi - lo) / step > 1000) return out;
  const double slack = step * 1e-9;
  const double unit = std::pow(10.0, decimalsFor(step));
  for (double k = std::ceil((lo - slack) / step); k * step <= hi + slack; ++k)
    out.push_back(std::round(k * step * unit) / unit);
  return out;
}

}  // namespace trends
