#pragma once
// Number texts of the read-outs, always with "." as decimal point whatever the
// process locale.

#include <string>

namespace telemetry {

// The degree sign shown after angles (0xB0 in Latin-1), here in UTF-8.
inline constexpr const char* kDegree = "\u00B0";

// x in fixed-point notation with exactly d decimals, rounded at the last digit,
// "-" when negative, no grouping, right-aligned in at least w characters and
// never cut.
std::string fixed(double x, int w, int d);

}  // namespace telemetry
