#pragma once
// "Courbes — Brenvik": the last seconds and minutes of the link as curves,
// four strip charts on one time axis (seconds before now, the clock time of
// the right edge in its title): speed (km/h) with the electrical frequency
// (Hz) on a scale twice as tall, since both follow the sector period and
// would otherwise lie on one line; battery voltage (V) and current (A);
// modulation index (%); offset angle (°) with the phase advance the operator
// sent as a solid step line drawn above it. A silence of more than a second breaks a curve.
// Spans of 10 s, 1 min and 10 min; Space pauses and resumes (paused, the
// curves stand still and a scroll bar goes back through the history kept,
// the time axis saying how long before the pause); hovering or clicking puts
// a cursor whose values, with clock time and seconds, stand in a side table;
// vertical ranges start at the instruments' scales and widen when a value
// leaves them; marks, safety trips and ports lost or opened are labelled
// vertical lines. Redrawn at most 20 times a second, and no oftener than
// the curves move by a pixel, only while shown and not paused. Non-modal;
// closing only hides it.

#include <QLabel>
#include <QTableWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QGraphicsItem>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <array>
#include <vector>
#include <functional>

#include "trend_model.h"

namespace trends {

class TrendsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRedrawMs = 50;  // 20 a second at most
  static constexpr std::array<int, 3> kSpansS{10, 60, 600};

  explicit TrendsWindow(const TrendModel& model, QWidget* parent = nullptr);
  ~TrendsWindow() override;

  void setSpan(int seconds);
  int span() const { return spanS_; }
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // Draws the curves now (the timer calls it while shown and not paused).
  void redraw();
  int redrawCount() const { return redraws_; }
  // Saves the charts as a PNG; false when it could not be written.
  bool exportImage(const QString& path);
  // Every value at a time (microseconds on the model's clock), as one line.
  QString valuesAt(std::int64_t timeUs) const;

  // Where a value of a series stands in the window's own coordinates, as
  // last drawn (for tests and the hover).
  QPointF positionOf(Series s, double secondsFromNow, double value) const;
  QColor colourOf(Series s) const;
  QChartView* chartView(int i) const { return views_[static_cast<std::size_t>(i)]; }
  static constexpr int kCharts = 4;
  // The pieces of a series' curve as last drawn (one per stretch without a
  // silence of more than a second).
  std::vector<QList<QPointF>> drawnPieces(Series s) const;
  // The side table's text for a row: "Tension batterie", "36.00 V".
  QString cursorText(int row, int column) const;
  // The clock "now" is read from; tests and the benchmark may fix it.
  std::function<std::int64_t()> now;
  // The export dialog; tests answer it in its place.
  std::function<QString()> chooseExportFile;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Curve {
    Series series;
    QLineSeries* line = nullptr;          // the first piece, with the legend entry
    std::vector<QLineSeries*> more;       // the pieces after a silence
    QValueAxis* axis = nullptr;
    bool step = false;
    int chart = 0;
  };
  void setCursor(std::int64_t timeUs);
  std::int64_t referenceUs() const;  // the time "0 s" stands for
  void addCurve(int chart, Series s, const QString& name, const QColor& colour, QValueAxis* axis, bool step = false);
  QValueAxis* addValueAxis(int chart, const QString& title, double lo, double hi, Qt::Alignment side);
  void widen(QValueAxis* axis, double lo, double hi);
  void saveGeometryToSettings();
  void alignPlotAreas();
  void drawEvents(std::int64_t t0, std::int64_t end);
  std::int64_t viewEndUs() const;

  const TrendModel& model_;
  std::array<QChartView*, kCharts> views_{};
  std::vector<QGraphicsItem*> eventItems_;  // the event lines drawn last
  std::array<QValueAxis*, kCharts> timeAxes_{};
  QTableWidget* cursor_ = nullptr;
  std::vector<Curve> curves_;
  QPushButton* pause_ = nullptr;
  std::array<QPushButton*, 3> spanButtons_{};
  QScrollBar* history_ = nullptr;
  QTimer timer_;
  int spanS_ = 60;
  bool paused_ = false;
  std::int64_t pausedAtUs_ = 0;
  std::int64_t drawnEndUs_ = 0;
  int redraws_ = 0;
};

}  // namespace trends
