/*
 * Works out tick values and label texts for the scales. divideScale takes its label decimals from
 * labelDecimals, and its minor count is of the kind minorTicksPerDivision returns.
 */
#include "scale.h"

#include <charconv>
#include <cmath>

namespace instruments {

int minorTicksPerDivision(ScaleKind kind, int scalaPsub, int scalaPart, double divisionPixels) {
  if (scalaPsub >= 0) return scalaPsub;
  switch (kind) {
    case ScaleKind::Meter120: return scalaPart <= 7 ? 1 : 0;
    case ScaleKind::Meter270:
    case ScaleKind::Meter360: return scalaPart <= 10 ? 1 : 0;
    case ScaleKind::BarMeter: return divisionPixels > 30 ? 1 : 0;
  }
  return 0;
}

int labelDecimals(ScaleKind kind, double span) {
  if (kind == ScaleKind::BarMeter) return span >= 4 ? 0 : span >= 2 ? 1 : 2;
  return span >= 5 ? 0 : span >= 3 ? 1 : 2;
}

ScaleDiv divideScale(ScaleKind kind, double start, double end, int parts, int minorPerDivision) {
  ScaleDiv div;
  div.decimals = labelDecimals(kind, end - start);
  if (parts < 1) parts = 1;
  const int last = kind == ScaleKind::Meter360 ? parts - 1 : parts;
  const double step = (end - start) / parts;
  for (int k = 0; k <= last; ++k) {
    // Each tick is computed from start rather than from the previous one, so rounding errors do
    // not add up.
    div.major.push_back(start + k * step);
    // No minor ticks follow the end tick; Meter360 stops at parts - 1, so its last division still
    // gets them.
    if (k == parts) break;
    for (int m = 1; m <= minorPerDivision; ++m)
      div.minor.push_back(start + k * step + m * step / (minorPerDivision + 1));
  }
  return div;
}

std::string scaleLabel(double value, int decimals) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string s(buf, res.ptr);
  // Tests the rounded text, so -0.04 at one decimal, "-0.0", also becomes "0".
  if (s.find_first_not_of("-0.") == std::string::npos) return "0";
  // Only one zero goes: "0.50" becomes "0.5" and "1.00" becomes "1.0".
  if (decimals == 2 && s.back() == '0') s.pop_back();
  return s;
}

}  // namespace instruments
