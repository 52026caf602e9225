/*
 * Draws the runs' events as vertical lines over every chart, with text labels on the first chart
 * only. draw() starts from nothing each time: it removes the previous items, draws the other
 * charts' lines at once, and sets the first chart's aside. It then places the labels, and last
 * draws those lines in pieces that leave the label boxes free. Every item made is kept in items_,
 * which is how clear() finds it again, and hidden_ holds the count of labels that found no room.
 */
#include "event_markers.h"

#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QPen>
#include <QtCharts/QChart>
#include <algorithm>
#include <cmath>

#include "count_text.h"
#include "label_layout.h"

namespace trends {

EventMarkers::~EventMarkers() { clear(); }

// Deleting an item also takes it out of its chart. The items are children of the charts, which
// would delete them along with themselves, so this has to run while the charts still exist.
void EventMarkers::clear() {
  for (QGraphicsItem* item : items_) delete item;
  items_.clear();
  hidden_ = 0;
}

void EventMarkers::draw(const std::vector<QChart*>& charts, const std::vector<Source>& sources, std::int64_t t0,
                        std::int64_t end, const QFont& labelFont) {
  clear();
  // An empty span would make the position below divide by zero.
  if (end <= t0 || charts.empty()) return;
  const QFontMetricsF metrics(labelFont);
  struct Shown {
    double x;
    QString text;
    QColor colour;
    bool trip;
  };
  std::vector<Shown> labels;  // the first chart's, in time order
  struct Line {
    double x;
    QPen pen;
    QString tip;
  };
  std::vector<Line> firstLines;
  for (std::size_t v = 0; v < charts.size(); ++v) {
    QChart* chart = charts[v];
    const QRectF area = chart->plotArea();
    for (const Source& src : sources) {
      // The run's marks dark grey, those of the run laid over lighter.
      const QColor grey = src.overlaid ? QColor(0xB0, 0xB0, 0xB0) : QColor(0x60, 0x60, 0x60);
      for (const TrendEvent& ev : src.model->events()) {
        const std::int64_t at = ev.timeUs + src.offsetUs;
        if (at < t0 || at > end) continue;
        // Linear in time: with the plot from x = 50 and 600 wide, an event 2.5 s into a 10 s span
        // falls at x = 200.
        const double x = area.left() + area.width() * static_cast<double>(at - t0) / static_cast<double>(end - t0);
        // A trip in red, thicker; a port's line dotted; marks and results dashed.
        const bool trip = ev.kind == TrendEvent::Kind::Trip;
        const QColor colour = trip ? (src.overlaid ? QColor(0xE8, 0x90, 0x90) : QColor(0xD0, 0x10, 0x10)) : grey;
        const QPen pen(colour, trip ? 2 : 1, ev.kind == TrendEvent::Kind::Port ? Qt::DotLine : Qt::DashLine);
        if (v == 0) {  // drawn once the labels are placed, around them
          labels.push_back({x, QString::fromStdString(ev.label), trip ? colour : grey.darker(160), trip});
          firstLines.push_back({x, pen, QString::fromStdString(ev.label)});
          continue;
        }
        auto* line = new QGraphicsLineItem(x, area.top(), x, area.bottom(), chart);
        line->setPen(pen);
        line->setZValue(10);
        line->setToolTip(QString::fromStdString(ev.label));
        items_.push_back(line);
      }
    }
  }
  // No two labels overlap, none runs over an axis: stacked on four rows,
  // shortened (the whole text in the tooltip) or hidden and counted.
  std::stable_sort(labels.begin(), labels.end(), [](const Shown& a, const Shown& b) { return a.x < b.x; });
  QChart* first = charts.front();
  const QRectF area = first->plotArea();
  std::vector<LabelBox> boxes;
  QFont tripFont = labelFont;
  tripFont.setBold(true);
  const QFontMetricsF tripMetrics(tripFont);
  // Trips are drawn in bold, which is wider, so they must be measured with the bold font or their
  // boxes would be too narrow.
  const auto measure = [&](const Shown& l) -> const QFontMetricsF& { return l.trip ? tripMetrics : metrics; };
  for (const Shown& l : labels) boxes.push_back({l.x, measure(l).horizontalAdvance(l.text) + 1});
  // The result is read by index: placed[i], boxes[i] and labels[i] all speak of the same label. A
  // negative row means that it found no place.
  const std::vector<PlacedLabel> placed = layOutLabels(boxes, area.left(), area.right(), kLabelRows, 24);
  const double rowHeight = std::ceil(metrics.height()) + 1;
  QStringList hidden;
  std::vector<QRectF> taken;  // the labels' boxes: the first chart's lines pass around them
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const PlacedLabel& p = placed[i];
    if (p.row < 0) {
      hidden << labels[i].text;
      continue;
    }
    const QString text = p.width < boxes[i].width ? measure(labels[i]).elidedText(labels[i].text, Qt::ElideRight, p.width)
                                                  : labels[i].text;
    auto* label = new QGraphicsSimpleTextItem(text, first);
    label->setFont(labels[i].trip ? tripFont : labelFont);
    label->setBrush(labels[i].colour);
    label->setPos(p.left, area.top() + 2 + rowHeight * p.row);
    label->setZValue(11);
    label->setToolTip(labels[i].text);
    // Turned into the chart's coordinates, the ones the lines are drawn in.
    taken.push_back(label->mapRectToParent(label->boundingRect()));
    items_.push_back(label);
  }
  if (!hidden.isEmpty()) {
    auto* more = new QGraphicsSimpleTextItem(QStringLiteral("+") + QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(hidden.size()), "rep\u00e8re", "rep\u00e8res")), first);
    more->setFont(labelFont);
    more->setBrush(QColor(0x60, 0x60, 0x60));
    // Set against the right edge on the row just below the label rows, where it can't meet a
    // label.
    more->setPos(area.right() - metrics.horizontalAdvance(more->text()) - 2, area.top() + 2 + rowHeight * kLabelRows);
    more->setZValue(11);
    // The tooltip names at most 30 hidden labels, then an ellipsis.
    more->setToolTip(hidden.mid(0, 30).join(QLatin1Char('\n')) + (hidden.size() > 30 ? QStringLiteral("\n\u2026") : QString()));
    taken.push_back(more->mapRectToParent(more->boundingRect()));
    items_.push_back(more);
  }
  // The first chart's lines, broken where a label stands: none crosses a text.
  for (const Line& l : firstLines) {
    std::vector<std::pair<double, double>> gaps;
    for (const QRectF& box : taken)
      if (l.x >= box.left() - 1 && l.x <= box.right() + 1) gaps.emplace_back(box.top() - 1, box.bottom() + 1);
    // In order from top to bottom, so that one pass down the line meets each gap in turn.
    std::sort(gaps.begin(), gaps.end());
    double from = area.top();
    const auto segment = [&](double y0, double y1) {
      // Also drops the empty or negative pieces that come from gaps that touch or overlap.
      if (y1 - y0 < 1) return;
      auto* line = new QGraphicsLineItem(l.x, y0, l.x, y1, first);
      line->setPen(l.pen);
      line->setZValue(10);
      line->setToolTip(l.tip);
      items_.push_back(line);
    };
    // In a plot from 20 to 220 with gaps 21..38 and 38..55, the line is drawn from 20 to 21 and
    // from 55 to 220. Taking the larger value for from keeps a short gap inside a longer one from
    // moving it back up.
    for (const auto& [top, bottom] : gaps) {
      segment(from, std::min(top, area.bottom()));
      from = std::max(from, bottom);
    }
    segment(from, area.bottom());
  }
  hidden_ = static_cast<int>(hidden.size());
}

}  // namespace trends
