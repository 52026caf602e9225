#pragma once
// The plots' marks: each event of a run (a mark, a result, a safety trip, a
// port lost or opened) as a vertical line through every chart, a trip's red
// and thicker, a port's dotted, the others dashed grey (lighter for a run
// laid over); over the first chart, its label: no two overlap, none runs
// over an axis, stacked on four rows, shortened (the whole text in the
// tooltip) or left out and counted ("+N repères"); the first chart's lines
// broken around the labels, so none crosses a text.

#include <QFont>
#include <QGraphicsItem>
#include <cstdint>
#include <vector>

#include "trend_model.h"

class QChart;

namespace trends {

class EventMarkers {
 public:
  static constexpr int kLabelRows = 4;  // rows of labels over the first chart
  // A run's events, their times shifted by `offsetUs`; `overlaid`: the run laid over.
  struct Source {
    const TrendModel* model;
    std::int64_t offsetUs = 0;
    bool overlaid = false;
  };
  EventMarkers() = default;
  EventMarkers(const EventMarkers&) = delete;
  EventMarkers& operator=(const EventMarkers&) = delete;
  ~EventMarkers();
  // The events between `t0` and `end` (microseconds on the run's clock),
  // drawn on `charts` (the first carries the labels) in place of the last.
  void draw(const std::vector<QChart*>& charts, const std::vector<Source>& sources, std::int64_t t0, std::int64_t end,
            const QFont& labelFont);
  void clear();
  // Labels left out as last drawn (too many to show).
  int hiddenLabels() const { return hidden_; }

 private:
  std::vector<QGraphicsItem*> items_;
  int hidden_ = 0;
};

}  // namespace trends
