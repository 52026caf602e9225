#pragma once
// Ticks at round values, for the plots' axes and the report's charts alike.

#include <initializer_list>
#include <vector>

namespace trends {

// The smallest step of m times a power of ten (m one of `multipliers`, in
// increasing order) that is at least `raw` (> 0).
double roundStep(double raw, std::initializer_list<double> multipliers = {1.0, 2.0, 5.0});
// The multiples of `step` inside [lo, hi], each as printed (no 0.30000000000000004).
std::vector<double> ticksWithin(double lo, double hi, double step);
// The decimals a label needs to show a multiple of `step` whole (0 for 5, 1 for 0.5, 2 for 0.25).
int decimalsFor(double step);

}  // namespace trends
