#pragma once
// Scale arithmetic shared by every instrument: mapping values onto a paint
// interval (angle or pixels), major and minor tick positions, label texts.
//
// Angle convention for round faces: degrees as seen on the screen, measured
// clockwise from straight up (12 o'clock). The 270-degree meter runs from -135
// to +135, the 120-degree arc from -60 to +60, and the dial has its 0 at the
// bottom (180) and grows clockwise with no clamping.

#include <string>
#include <vector>

namespace instruments {

// Linear map of the value interval [v0, v1] onto the paint interval [p0, p1].
struct ScaleMap {
  double v0 = 0, v1 = 1;
  double p0 = 0, p1 = 1;
  double transform(double v) const { return p0 + (v - v0) * (p1 - p0) / (v1 - v0); }
  double invTransform(double p) const { return v0 + (p - p0) * (v1 - v0) / (p1 - p0); }
};

enum class ScaleKind { Meter120, Meter270, Meter360, BarMeter };

// Tick positions of one scale, as values.
struct ScaleDiv {
  std::vector<double> major;  // each carries a label
  std::vector<double> minor;
  int decimals = 0;           // of the labels
};

// Minor ticks per division for a ScalaPsub setting: n >= 1 as given, 0 none,
// -1 automatic (one per division when the scale is coarse enough).
int minorTicksPerDivision(ScaleKind kind, int scalaPsub, int scalaPart, double divisionPixels);

// Label decimals from the span of the scale.
int labelDecimals(ScaleKind kind, double span);

// Ticks at start + k * (end - start) / parts; the dial leaves out the last
// major tick, which coincides with the first.
ScaleDiv divideScale(ScaleKind kind, double start, double end, int parts, int minorPerDivision);

// A scale label: fixed with `decimals` and "."; "0" for zero; with two
// decimals a final "0" is dropped.
std::string scaleLabel(double value, int decimals);

}  // namespace instruments
