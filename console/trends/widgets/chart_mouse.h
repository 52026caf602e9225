#pragma once
// The mouse over the plots' charts: the pointer's line follows it (and goes
// when it leaves), a left click puts the first cursor, Shift+click the
// second; the right button is left to the chart's menu. Over a recorded run
// (when the owner gives the actions) the wheel zooms about the pointer and a
// range dragged out (six pixels or more) is zoomed into, shown by a band
// while dragged.

#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QChartView;
class QRubberBand;

namespace trends {

class ChartMouse : public QObject {
 public:
  struct Actions {
    std::function<std::int64_t(QChartView*, QPoint)> timeAt;  // the time at a point of a chart's viewport
    std::function<void(std::int64_t, int)> placeCursor;       // cursor 0 or 1
    std::function<void(std::optional<std::int64_t>)> hoverAt;
    std::function<void(std::int64_t, double)> zoomAt;             // empty: the wheel does nothing
    std::function<void(std::int64_t, std::int64_t)> setView;      // empty: no range dragged out
  };
  ChartMouse(std::vector<QChartView*> views, Actions actions, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::vector<QChartView*> views_;
  // Their viewports, taken once: an event that reaches a viewport while its
  // view is being destroyed is told apart without a call on the view.
  std::vector<const QObject*> viewports_;
  Actions act_;
  QRubberBand* band_ = nullptr;
  QChartView* dragView_ = nullptr;
  QPoint dragFrom_;
};

}  // namespace trends
