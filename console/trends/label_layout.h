#pragma once
// Where the labels of the plots' event lines go (marks, trips, ports), so
// that no two overlap and none runs over an axis: each on the first of a
// few rows where it fits, beside its line (to the line's left near the
// right edge); one that fits nowhere whole is shortened to the room before
// the next line (or the room left of its own), and one with too little room even for that is hidden (the
// plots say how many).

#include <vector>

namespace trends {

struct LabelBox {
  double x = 0;      // the event's line
  double width = 0;  // the whole label
};
struct PlacedLabel {
  int row = -1;      // -1: hidden
  double left = 0;   // where its text starts
  double width = 0;  // less than the whole: shortened with "…"
};

// `labels` in the order of their lines (x growing); the plot from `left` to
// `right`; `rows` rows; a shortened label keeps at least `minWidth`.
std::vector<PlacedLabel> layOutLabels(const std::vector<LabelBox>& labels, double left, double right, int rows,
                                      double minWidth);

}  // namespace trends
