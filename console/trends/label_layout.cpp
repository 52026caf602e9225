#include "label_layout.h"

#include <algorithm>

namespace trends {

std::vector<PlacedLabel> layOutLabels(const std::vector<LabelBox>& labels, double left, double right, int rows,
                                      double minWidth) {
  constexpr double kGap = 3;  // between a line and its text, and between two texts
  std::vector<PlacedLabel> out(labels.size());
  std::vector<double> rowEnd(static_cast<std::size_t>(std::max(0, rows)), left);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const LabelBox& b = labels[i];
    // Whole, on the first row where it fits: right of its line, else left of it.
    bool placed = false;
    for (std::size_t r = 0; r < rowEnd.size() && !placed; ++r)
      for (const double at : {b.x + kGap, b.x - kGap - b.width}) {
        if (at < rowEnd[r] || at < left || at + b.width > right) continue;
        out[i] = {static_cast<int>(r), at, b.width};
        rowEnd[r] = at + b.width + kGap;
        placed = true;
        break;
      }
    if (placed) continue;
    // Shortened, right of its line, up to the next line at most: on the row
    // that leaves it most room.
    const double limit = i + 1 < labels.size() ? std::min(right, std::max(labels[i + 1].x, b.x + kGap + minWidth))
                                               : right;
    double best = 0, bestAt = 0;
    int bestRow = -1;
    for (std::size_t r = 0; r < rowEnd.size(); ++r) {
      const double after = std::max(rowEnd[r], b.x + kGap);  // right of the line
      const double before = std::max(rowEnd[r], left);        // left of it, ending at it
      const double roomAfter = std::min(limit, right) - after, roomBefore = b.x - kGap - before;
      if (roomAfter > best) {
        best = roomAfter;
        bestAt = after;
        bestRow = static_cast<int>(r);
      }
      if (roomBefore > best) {
        best = roomBefore;
        bestAt = before;
        bestRow = static_cast<int>(r);
      }
    }
    if (bestRow < 0 || best < minWidth) continue;  // hidden
    const double width = std::min(best, b.width);
    // Left of the line, it ends at the line.
    const double at = bestAt < b.x ? b.x - kGap - width : bestAt;
    out[i] = {bestRow, at, width};
    rowEnd[static_cast<std::size_t>(bestRow)] = at + width + kGap;
  }
  return out;
}

}  // namespace trends
