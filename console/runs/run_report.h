#pragma once
// A run's report: one self-contained HTML file (no network, no script): a
// header (script, bench, port, start, span, the outcome as a coloured
// banner), the checks, the points, the run's time plots as inline SVG with
// their marks (decimated to the pixel, as the run window draws), and an XY
// plot per useful pair of the points (speed against the voltage set,
// battery current against speed, battery power against speed) with its
// least-squares line, slope and R².

#include <QByteArray>
#include <vector>

#include "results.h"
#include "run.h"

namespace runs {

struct Fit {
  double slope = 0, intercept = 0, r2 = 0;
  bool ok = false;  // two distinct x at least
};
// Least squares of y on x.
Fit leastSquares(const std::vector<double>& x, const std::vector<double>& y);

// `wheelDiameterCm`: the wheel the speeds were computed with (for rpm).
QByteArray htmlReport(const Run& run, const results::Record& record, double wheelDiameterCm);

}  // namespace runs
