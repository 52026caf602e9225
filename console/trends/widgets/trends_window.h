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
//
// The same window shows a recorded run (Kind::Recorded): the whole run at
// first, zoomed with the wheel, by dragging a range or with the span
// buttons ("Tout" for the whole run), panned with the scroll bar or the
// arrow keys; its time axis in clock time or in seconds from the start; a
// second run may be laid over it in lighter colours.

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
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
#include <optional>
#include <vector>
#include <functional>
#include <utility>

#include "chart_export.h"
#include "cursor_table.h"
#include "event_markers.h"
#include "trend_model.h"

namespace trends {

class ChartMouse;

class TrendsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRedrawMs = 50;  // 20 a second at most
  static constexpr std::array<int, 3> kSpansS{10, 60, 600};
  static constexpr QSize kMinimumSize{780, 640};
  static constexpr int kLabelRows = EventMarkers::kLabelRows;  // rows of event labels over the first chart
  static constexpr int kTitleHeight = 26;  // an exported image's title, on one line

  enum class Kind { Live, Recorded };
  explicit TrendsWindow(const TrendModel& model, QWidget* parent = nullptr, Kind kind = Kind::Live);
  ~TrendsWindow() override;
  Kind kind() const { return kind_; }

  void setSpan(int seconds);
  int span() const { return spanS_; }
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // Draws the curves now (the timer calls it while shown and not paused).
  void redraw();
  int redrawCount() const { return redraws_; }
  using ExportSize = trends::ExportSize;
  static std::vector<std::pair<QString, ExportSize>> exportSizes() { return trends::exportSizes(); }
  static std::optional<ExportSize> exportSizeNamed(const QString& name) { return trends::exportSizeNamed(name); }
  // Saves the charts as a PNG, or as an SVG when the path ends in .svg, with
  // `exportTitle()` as a line above them, laid out again at `size`; false
  // (the reason in `*why`) when it could not be written whole.
  bool exportImage(const QString& path, QString* why = nullptr, ExportSize size = {});
  std::function<QString()> exportTitle = [] { return QString(); };

  // A recorded run: the clock time of its time 0 (microseconds since 1970),
  // the view (microseconds on the model's clock, kept within the run),
  // zooming about a time, the whole run.
  void setClockOrigin(std::int64_t epochUs);
  void setView(std::int64_t t0Us, std::int64_t t1Us);
  void zoomAt(std::int64_t centreUs, double factor);
  void showWhole();
  std::int64_t viewStartUs() const;
  std::int64_t viewEndUs() const;
  // Clock time (HH:MM:SS) under the last chart instead of seconds.
  void setClockLabels(bool on);
  bool clockLabels() const { return clockLabels_; }
  // The time labels as last drawn, left to right.
  QStringList timeLabels() const;
  // A second run drawn over this one, `offsetUs` added to its times, in
  // lighter colours, its curves named after `name`; nullptr takes it away.
  void setOverlay(const TrendModel* model, std::int64_t offsetUs, const QString& name);
  // The row of buttons above the charts, for the owner's own.
  QHBoxLayout* toolbar() const { return toolbar_; }
  // A second row under it (empty unless the owner fills it).
  QHBoxLayout* secondToolbar() const { return toolbar2_; }
  // Lines under them naming the runs shown ("A : …", "B : …"), across the
  // whole window, hidden when empty.
  void setRunsLine(const QString& text, const QString& tip);
  QString runsLine() const;
  // The cursor's side table, as wide as its columns.
  CursorTable* cursorTable() const { return cursor_; }
  // Puts a cursor at a time (microseconds on the model's clock), drawn as a
  // vertical line through every chart: the first (`which` 0, as a click
  // does), whose values the side table says, or the second (1, as a
  // Shift+click does), whose differences from the first it adds (Δ). A
  // cursor stays where it was put, follows its instant and goes once that
  // leaves the view.
  void placeCursor(std::int64_t timeUs, int which = 0);
  void clearCursor(int which);
  std::optional<std::int64_t> cursorTime(int which) const { return cursorAt_[static_cast<std::size_t>(which == 1)]; }
  // The pointer's own line, lighter, following it over the charts; the side
  // table says its values while no first cursor is put.
  void hoverAt(std::optional<std::int64_t> timeUs);
  std::optional<std::int64_t> hoverTime() const { return hoverAt_; }
  // A quantity's curves (both runs') shown or hidden, as a click on its
  // legend entry does; the entry stays, greyed while hidden.
  void setCurveShown(Series s, bool shown);
  bool curveShown(Series s) const { return !hidden_[static_cast<std::size_t>(s)]; }
  // A chart's vertical scales held as they are (its right-click menu): they
  // no longer widen when a value leaves them; their titles say so.
  void setScaleLocked(int chart, bool locked);
  bool scaleLocked(int chart) const { return locked_[static_cast<std::size_t>(chart)]; }
  // A chart's right-click menu (for tests).
  QMenu* chartMenu(int chart);
  // The side table as text, a line a row and a tab between columns (Ctrl+C).
  QString cursorTableText() const;
  // Where the cursors' lines stand on a chart, as last drawn (chart coordinates).
  std::vector<double> cursorLinesX(int chart) const;

  // Where a value of a series stands in the window's own coordinates, as
  // last drawn (for tests and the hover).
  QPointF positionOf(Series s, double secondsFromNow, double value) const;
  QColor colourOf(Series s) const;
  // Time on the model's clock at a point of the window (for tests).
  std::int64_t timeAtX(int chart, double windowX) const;
  QChartView* chartView(int i) const { return views_[static_cast<std::size_t>(i)]; }
  static constexpr int kCharts = 4;
  // The pieces of a series' curve as last drawn (one per stretch without a
  // silence of more than a second).
  std::vector<QList<QPointF>> drawnPieces(Series s) const;
  // The side table's text for a row: "Tension batterie", "36.00 V".
  QString cursorText(int row, int column) const;
  // Event labels left out as last drawn (too many to show), said as "+N repères".
  int hiddenLabels() const { return events_.hiddenLabels(); }
  // The clock "now" is read from; tests and the benchmark may fix it.
  std::function<std::int64_t()> now;
  // The export dialog; tests answer it in its place.
  std::function<QString()> chooseExportFile;
  // What the export dialogs propose: a name (from the run, or the time),
  // in the folder last exported to, else `exportFolder()` (the run's), else
  // the home folder.
  std::function<QString()> exportName;
  std::function<QString()> exportFolder;
  QString proposedExportPath(const QString& name) const;
  static void rememberExportFolder(const QString& path);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  struct Curve {
    Series series;
    const TrendModel* source = nullptr;
    std::int64_t offsetUs = 0;  // added to the source's times
    QLineSeries* line = nullptr;          // the first piece, with the legend entry
    std::vector<QLineSeries*> more;       // the pieces after a silence
    QValueAxis* axis = nullptr;
    bool step = false;
    int chart = 0;
  };
  std::int64_t timeAt(QChartView* v, QPoint viewportPos) const;
  std::int64_t referenceUs() const;  // the time "0 s" stands for
  Curve& addCurve(int chart, Series s, const QString& name, const QColor& colour, QValueAxis* axis, bool step = false);
  void drawTimeLabels(double left, double right);
  QDateTime clockAt(std::int64_t timeUs) const;
  void updateScrollBar();
  // The first and last times of the run, its overlay and its events, at
  // least the narrowest view apart.
  std::pair<std::int64_t, std::int64_t> runBounds() const;
  QValueAxis* addValueAxis(int chart, const QString& title, double lo, double hi, Qt::Alignment side);
  void widen(QValueAxis* axis, double lo, double hi);
  void saveGeometryToSettings();
  void alignPlotAreas();
  void drawEvents(std::int64_t t0, std::int64_t end);
  void layOutCursorTable();
  void fillCursorTable();
  void drawCursors();
  void wireLegend(int chart);

  const TrendModel& model_;
  const Kind kind_;
  QHBoxLayout* toolbar_ = nullptr;
  QHBoxLayout* toolbar2_ = nullptr;
  const TrendModel* overlay_ = nullptr;
  std::int64_t overlayOffsetUs_ = 0;
  std::int64_t clockOriginUs_ = 0;
  std::int64_t viewT0_ = 0, viewT1_ = 0;  // recorded: the view
  bool clockLabels_ = false;
  QPushButton* clockButton_ = nullptr;
  std::vector<QGraphicsItem*> timeItems_;  // the clock labels drawn last
  QStringList timeLabels_;
  std::array<QChartView*, kCharts> views_{};
  ChartMouse* mouse_ = nullptr;  // the window's child, ended first
  EventMarkers events_;  // the marks drawn last
  std::array<QValueAxis*, kCharts> timeAxes_{};
  CursorTable* cursor_ = nullptr;
  QLabel* runsLine_ = nullptr;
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
  bool placed_ = false;   // placed on the screen at its first showing
  std::array<std::optional<std::int64_t>, 2> cursorAt_;
  std::optional<std::int64_t> hoverAt_;
  std::vector<QGraphicsItem*> cursorItems_;
  std::int64_t drawnT0_ = 0, drawnT1_ = 0;  // the view the lines were last drawn for
  QString overlayName_;
  std::array<bool, kSeriesCount> hidden_{};
  std::array<bool, kCharts> locked_{};
  QRect savedGeometry_;   // where it was last time, if anywhere
};

}  // namespace trends
