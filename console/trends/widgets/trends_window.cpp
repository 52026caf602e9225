#include "trends_window.h"
#include "console_settings.h"

#include "count_text.h"
#include "chart_export.h"
#include "chart_mouse.h"
#include "cursor_table.h"
#include "event_markers.h"
#include "series_look.h"
#include "export_file.h"
#include "file_dialog.h"
#include "placement.h"
#include "ticks.h"
#include "view.h"

#include <QCloseEvent>
#include <QPainter>
#include <QDateTime>
#include <QHeaderView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QDir>
#include <QHBoxLayout>
#include <QSettings>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QGraphicsLayout>
#include <QtCharts/QChart>
#include <cmath>

namespace trends {

namespace {
const char* const kExportFolderKey = "exports/folder";
const char* const kGeometryKey = "trends/geometry";
const char* const kRunGeometryKey = "runs/geometry";

// A button as wide as its text needs, not the style's 80 pixels at least:
// the row of buttons then fits beside the cursor's table.
void fitToText(QPushButton* b) { b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24); }
}  // namespace

TrendsWindow::TrendsWindow(const TrendModel& model, QWidget* parent, Kind kind)
    : QWidget(parent, Qt::Window), model_(model), kind_(kind) {
  const bool live = kind == Kind::Live;
  setObjectName(live ? QStringLiteral("Courbes") : QStringLiteral("Enregistrement"));
  if (live) placement::markLive(this);  // the line's curves: other windows keep off them
  setWindowTitle(QStringLiteral("Courbes \u2014 Brenvik"));
  now = [] { return monitor::LineMonitor::nowUs(); };
  exportName = [] {
    return QStringLiteral("courbes-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  };
  chooseExportFile = [this] {
    const QString path = placement::askFile(this, QStringLiteral("Exporter l'image"), proposedExportPath(exportName()),
                                            QStringLiteral("Images PNG (*.png);;Images SVG (*.svg)"), placement::FileChoice::Save);
    if (!path.isEmpty()) rememberExportFolder(path);
    return path;
  };

  auto* top = new QHBoxLayout;
  toolbar_ = top;
  for (std::size_t i = 0; i < kSpansS.size(); ++i) {
    const int s = kSpansS[i];
    auto* b = new QPushButton(s < 60 ? QStringLiteral("%1 s").arg(s) : QStringLiteral("%1 min").arg(s / 60), this);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    fitToText(b);
    connect(b, &QPushButton::clicked, this, [this, s] { setSpan(s); });
    top->addWidget(b);
    spanButtons_[i] = b;
  }
  if (!live) {
    auto* whole = new QPushButton(QStringLiteral("Tout"), this);
    whole->setFocusPolicy(Qt::NoFocus);
    fitToText(whole);
    connect(whole, &QPushButton::clicked, this, [this] { showWhole(); });
    top->addWidget(whole);
  }
  clockButton_ = new QPushButton(QStringLiteral("Heure"), this);
  clockButton_->setCheckable(true);
  clockButton_->setFocusPolicy(Qt::NoFocus);
  fitToText(clockButton_);
  clockButton_->setToolTip(QStringLiteral("Heure (HH:MM:SS) sous les courbes, au lieu des secondes"));
  connect(clockButton_, &QPushButton::clicked, this, [this](bool on) { setClockLabels(on); });
  top->addWidget(clockButton_);
  pause_ = new QPushButton(QStringLiteral("Pause (Espace)"), this);
  pause_->setVisible(live);
  pause_->setCheckable(true);
  pause_->setFocusPolicy(Qt::NoFocus);
  connect(pause_, &QPushButton::clicked, this, [this](bool on) { setPaused(on); });
  top->addWidget(pause_);
  // The image at the size chosen from the button's menu.
  auto* exportButton = new QPushButton(QStringLiteral("Exporter l'image"), this);
  exportButton->setObjectName(QStringLiteral("exportImage"));
  exportButton->setFocusPolicy(Qt::NoFocus);
  auto* sizes = new QMenu(exportButton);
  for (const auto& [name, size] : exportSizes()) {
    const ExportSize chosen = size;
    connect(sizes->addAction(name + QStringLiteral("\u2026")), &QAction::triggered, this, [this, chosen] {
      const QString path = chooseExportFile();
      QString why;
      if (!path.isEmpty() && !exportImage(path, &why, chosen))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Image non \u00e9crite : %1").arg(why));
    });
  }
  exportButton->setMenu(sizes);
  top->addWidget(exportButton);
  top->addStretch(1);
  // The cursor: every value at its time, with clock time and seconds.
  cursor_ = new CursorTable(this);
  auto* copy = new QShortcut(QKeySequence::Copy, this);
  connect(copy, &QShortcut::activated, this, [this] { QGuiApplication::clipboard()->setText(cursorTableText()); });

  // The rows of buttons and the line naming the runs across the whole
  // window; under them the charts, the cursor's table beside them.
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top);
  // A second row for the owner's own buttons (a recorded run's).
  toolbar2_ = new QHBoxLayout;
  outer->addLayout(toolbar2_);
  // Which run is which, when a second is laid over the first: both named
  // whole, on as many lines as they take.
  runsLine_ = new QLabel(this);
  runsLine_->setObjectName(QStringLiteral("runsLine"));
  runsLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  runsLine_->setWordWrap(true);
  runsLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  runsLine_->hide();
  outer->addWidget(runsLine_);
  auto* body = new QHBoxLayout;
  outer->addLayout(body, 1);
  auto* layout = new QVBoxLayout;
  body->addLayout(layout, 1);
  body->addWidget(cursor_, 0, Qt::AlignTop);
  for (std::size_t i = 0; i < views_.size(); ++i) {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(4, 2, 4, 2));
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->setFont(QFont(font().family(), 8));
    auto* time = new QValueAxis;
    time->setRange(-spanS_, 0);
    time->setLabelFormat(QStringLiteral("%.0f"));
    time->setLabelsVisible(i + 1 == views_.size());
    chart->addAxis(time, Qt::AlignBottom);
    timeAxes_[i] = time;
    // The plot area follows the chart's own size each time it changes (once
    // the chart's layout is done with it), never a size read before.
    connect(chart, &QGraphicsWidget::geometryChanged, this, [this] {
      QTimer::singleShot(0, this, [this] {
        alignPlotAreas();
        if (!isVisible()) return;
        // Paused, the curves stay as they are (they follow the plot area by
        // themselves); only the event lines, drawn in pixels, are placed again.
        if (paused_) {
          drawEvents(drawnEndUs_ - static_cast<std::int64_t>(spanS_) * 1000000, drawnEndUs_);
          drawTimeLabels(timeAxes_.back()->min(), timeAxes_.back()->max());
        } else {
          redraw();
        }
      });
    });
    chart->setDropShadowEnabled(false);
    chart->setBackgroundRoundness(0);
    auto* view = new QChartView(chart, this);
    // The scene's items know their own bounds; the painter's state need not
    // be saved around each (the charts draw many small items).
    view->setOptimizationFlags(QGraphicsView::DontSavePainterState);
    view->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    // White like the chart behind it, also where the chart's own background
    // is late to follow a resize.
    view->setBackgroundBrush(Qt::white);
    view->setMinimumHeight(130);
    view->setMouseTracking(true);
    // The last chart also carries the time labels: a little more height, so
    // that its plot is as tall as the others'.
    layout->addWidget(view, i + 1 == views_.size() ? 5 : 4);
    views_[i] = view;
  }
  history_ = new QScrollBar(Qt::Horizontal, this);
  history_->setVisible(!live);
  connect(history_, &QScrollBar::valueChanged, this, [this](int v) {
    if (kind_ == Kind::Recorded) {  // tenths of a second from the run's start
      const std::int64_t width = viewT1_ - viewT0_;
      viewT0_ = runBounds().first + static_cast<std::int64_t>(v) * 100000;
      viewT1_ = viewT0_ + width;
    }
    redraw();
  });
  layout->addWidget(history_);

  // Speed and frequency run in step (both from the sector period): the
  // frequency's scale is twice as tall, so that its curve stands at half the
  // speed's height and neither hides the other.
  addCurve(0, Series::Speed, lookOf(Series::Speed).name, lookOf(Series::Speed).colour, addValueAxis(0, QStringLiteral("km/h"), 0, 40, Qt::AlignLeft));
  addCurve(0, Series::Frequency, lookOf(Series::Frequency).name, lookOf(Series::Frequency).colour, addValueAxis(0, QStringLiteral("Hz"), 0, 200, Qt::AlignRight));
  addCurve(1, Series::BatteryVoltage, lookOf(Series::BatteryVoltage).name, lookOf(Series::BatteryVoltage).colour, addValueAxis(1, QStringLiteral("V"), 32, 40, Qt::AlignLeft));
  addCurve(1, Series::BatteryCurrent, lookOf(Series::BatteryCurrent).name, lookOf(Series::BatteryCurrent).colour, addValueAxis(1, QStringLiteral("A"), -30, 30, Qt::AlignRight));
  addCurve(2, Series::ModulationIndex, lookOf(Series::ModulationIndex).name, lookOf(Series::ModulationIndex).colour, addValueAxis(2, QStringLiteral("%"), 0, 100, Qt::AlignLeft));
  QValueAxis* degrees = addValueAxis(3, QStringLiteral("Angle (\u00b0)"), -20, 20, Qt::AlignLeft);
  addCurve(3, Series::OffsetAngle, lookOf(Series::OffsetAngle).name, lookOf(Series::OffsetAngle).colour, degrees);
  addCurve(3, Series::PhaseAdvance, lookOf(Series::PhaseAdvance).name, lookOf(Series::PhaseAdvance).colour, degrees, true);
  for (int i = 0; i < kCharts; ++i) {
    wireLegend(i);
    // Right-click: the chart's own menu (its scales held, its curves shown).
    QChartView* v = views_[static_cast<std::size_t>(i)];
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, i, v](const QPoint& at) { chartMenu(i)->popup(v->mapToGlobal(at)); });
  }

  if (live) {
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, [this] { setPaused(!paused_); });
  } else {
    // Arrows pan by a tenth of the view, + and - zoom about its middle.
    auto key = [this](QKeySequence k, std::function<void()> f) {
      auto* sc = new QShortcut(k, this);
      sc->setContext(Qt::WindowShortcut);
      connect(sc, &QShortcut::activated, this, f);
    };
    const auto pan = [this](int tenths) {
      const View v = panView({viewT0_, viewT1_}, tenths);
      setView(v.t0, v.t1);
    };
    key(QKeySequence(Qt::Key_Left), [pan] { pan(-1); });
    key(QKeySequence(Qt::Key_Right), [pan] { pan(1); });
    key(QKeySequence(Qt::Key_Plus), [this] { zoomAt((viewT0_ + viewT1_) / 2, 0.5); });
    key(QKeySequence(Qt::Key_Minus), [this] { zoomAt((viewT0_ + viewT1_) / 2, 2.0); });
  }

  timer_.setInterval(kRedrawMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!isVisible() || paused_ || kind_ == Kind::Recorded) return;
    // The curves move by one pixel column per span / width: redrawing more
    // often than that shows nothing new (a 10 min span moves every 0.8 s).
    const double columnUs = spanS_ * 1e6 / std::max(100.0, views_[0]->chart()->plotArea().width());
    if (static_cast<double>(now() - drawnEndUs_) >= columnUs) redraw();
  });
  // The mouse over the charts: the pointer's line, the cursors; over a
  // recorded run, the wheel's zoom and a range dragged out.
  ChartMouse::Actions act;
  act.timeAt = [this](QChartView* v, QPoint at) { return timeAt(v, at); };
  act.placeCursor = [this](std::int64_t t, int which) { placeCursor(t, which); };
  act.hoverAt = [this](std::optional<std::int64_t> t) { hoverAt(t); };
  if (!live) {
    act.zoomAt = [this](std::int64_t t, double factor) { zoomAt(t, factor); };
    act.setView = [this](std::int64_t a, std::int64_t b) { setView(a, b); };
  }
  mouse_ = new ChartMouse({views_.begin(), views_.end()}, std::move(act), this);
  if (live) {
    setSpan(60);
  } else {
    clockLabels_ = true;
    clockButton_->setChecked(true);
    showWhole();
  }
  // Readable at its smallest: every axis keeps its labels.
  setMinimumSize(kMinimumSize);
  if (restoreGeometry(settings::console().value(live ? kGeometryKey : kRunGeometryKey).toByteArray()))
    savedGeometry_ = geometry();
}

TrendsWindow::~TrendsWindow() {
  if (isVisible()) saveGeometryToSettings();
  // The mouse's actions call into this window: they end before its charts
  // (a chart's viewport sends events while it is destroyed).
  delete mouse_;
}

namespace {

// Sets an axis to a scale, keeping the scale in the axis (to widen it later).
void setScale(QValueAxis* axis, const ValueScale& s) {
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(s.anchor);
  axis->setTickInterval(s.step);
  axis->setRange(s.shownLo, s.shownHi);
  axis->setProperty("scaleLo", s.lo);
  axis->setProperty("scaleHi", s.hi);
}

// A time axis from `lo` to `hi` seconds, on clock steps with `clockZeroS`.
void setTimeScale(QValueAxis* axis, double lo, double hi, std::optional<double> clockZeroS) {
  const TimeTicks t = timeTicks(lo, hi, clockZeroS);
  // Only what changed is set: an axis given its own values again lays out
  // its labels again, at every redraw.
  const QString format = QStringLiteral("%.%1f").arg(decimalsFor(t.step));
  if (axis->tickType() != QValueAxis::TicksDynamic) axis->setTickType(QValueAxis::TicksDynamic);
  if (axis->tickAnchor() != t.anchor) axis->setTickAnchor(t.anchor);
  if (axis->tickInterval() != t.step) axis->setTickInterval(t.step);
  if (axis->labelFormat() != format) axis->setLabelFormat(format);
  if (axis->min() != lo || axis->max() != hi) axis->setRange(lo, hi);
}

void setTitle(QValueAxis* axis, const QString& title) {
  if (axis->titleText() != title) axis->setTitleText(title);
}
}  // namespace

QValueAxis* TrendsWindow::addValueAxis(int chart, const QString& title, double lo, double hi, Qt::Alignment side) {
  auto* axis = new QValueAxis;
  setScale(axis, valueScale(lo, hi));
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%.0f"));
  views_[static_cast<std::size_t>(chart)]->chart()->addAxis(axis, side);
  return axis;
}

TrendsWindow::Curve& TrendsWindow::addCurve(int chart, Series s, const QString& name, const QColor& colour,
                                            QValueAxis* axis, bool step) {
  QChart* c = views_[static_cast<std::size_t>(chart)]->chart();
  auto* line = new QLineSeries;
  line->setName(name);
  // The second curve of a chart is thin and dashed, so that the first shows
  // through where they meet; the step line of what was sent is solid and
  // drawn last, above the measured angle.
  const bool second = !c->series().isEmpty();
  QPen pen(colour);
  pen.setWidth(second && !step ? 1 : 2);
  if (second && !step) pen.setStyle(Qt::DashLine);
  pen.setCosmetic(true);  // the same pixels at the charts' scale of one, by the painter's fast path
  line->setPen(pen);
  c->addSeries(line);
  line->attachAxis(timeAxes_[static_cast<std::size_t>(chart)]);
  line->attachAxis(axis);
  Curve curve;
  curve.series = s;
  curve.source = &model_;
  curve.line = line;
  curve.axis = axis;
  curve.step = step;
  curve.chart = chart;
  curves_.push_back(curve);
  return curves_.back();
}

QColor TrendsWindow::colourOf(Series s) const { return lookOf(s).colour; }

void TrendsWindow::setSpan(int seconds) {
  spanS_ = seconds;
  for (std::size_t i = 0; i < kSpansS.size(); ++i) spanButtons_[i]->setChecked(kSpansS[i] == seconds);
  if (kind_ == Kind::Recorded) {  // that span about the middle of the view
    const std::int64_t mid = (viewT0_ + viewT1_) / 2, half = static_cast<std::int64_t>(seconds) * 500000;
    setView(mid - half, mid + half);
    return;
  }
  redraw();
}

std::pair<std::int64_t, std::int64_t> TrendsWindow::runBounds() const {
  std::int64_t first = model_.firstUs(), last = model_.lastUs();
  if (overlay_ && overlay_->lastUs() > 0) {
    first = std::min(first, overlay_->firstUs() + overlayOffsetUs_);
    last = std::max(last, overlay_->lastUs() + overlayOffsetUs_);
  }
  for (const TrendEvent& e : model_.events()) {
    first = std::min(first, e.timeUs);
    last = std::max(last, e.timeUs);
  }
  return {first, std::max(last, first + kNarrowestViewUs)};
}

void TrendsWindow::setView(std::int64_t t0, std::int64_t t1) {
  const auto [first, last] = runBounds();
  const View v = clampView(t0, t1, first, last);
  viewT0_ = v.t0;
  viewT1_ = v.t1;
  const std::int64_t width = v.t1 - v.t0;
  spanS_ = static_cast<int>(std::max<std::int64_t>(1, width / 1000000));
  for (std::size_t i = 0; i < kSpansS.size(); ++i)
    spanButtons_[i]->setChecked(static_cast<std::int64_t>(kSpansS[i]) * 1000000 == width);
  updateScrollBar();
  redraw();
}

void TrendsWindow::updateScrollBar() {
  const QSignalBlocker quiet(history_);
  const auto [first, last] = runBounds();
  const std::int64_t width = viewT1_ - viewT0_;
  history_->setRange(0, static_cast<int>(std::max<std::int64_t>(0, (last - first - width) / 100000)));
  history_->setPageStep(static_cast<int>(std::max<std::int64_t>(1, width / 100000)));
  history_->setSingleStep(static_cast<int>(std::max<std::int64_t>(1, width / 1000000)));
  history_->setValue(static_cast<int>((viewT0_ - first) / 100000));
}

void TrendsWindow::zoomAt(std::int64_t centreUs, double factor) {
  // The time under the pointer stays where it is.
  const View v = zoomView({viewT0_, viewT1_}, centreUs, factor);
  setView(v.t0, v.t1);
}

void TrendsWindow::showWhole() {
  const auto [first, last] = runBounds();
  setView(first, last);
}

void TrendsWindow::setClockOrigin(std::int64_t epochUs) {
  clockOriginUs_ = epochUs;
  redraw();
}

void TrendsWindow::setClockLabels(bool on) {
  clockLabels_ = on;
  clockButton_->setChecked(on);
  redraw();
}

QStringList TrendsWindow::timeLabels() const { return timeLabels_; }

QDateTime TrendsWindow::clockAt(std::int64_t timeUs) const {
  if (kind_ == Kind::Recorded) return QDateTime::fromMSecsSinceEpoch((clockOriginUs_ + timeUs) / 1000);
  return QDateTime::currentDateTime().addMSecs((timeUs - monitor::LineMonitor::nowUs()) / 1000);
}

void TrendsWindow::setOverlay(const TrendModel* model, std::int64_t offsetUs, const QString& name) {
  // The overlay's curves go, then come again for the new run.
  for (auto it = curves_.begin(); it != curves_.end();) {
    if (it->source == &model_) {
      ++it;
      continue;
    }
    QChart* chart = views_[static_cast<std::size_t>(it->chart)]->chart();
    chart->removeSeries(it->line);
    delete it->line;
    for (QLineSeries* m : it->more) {
      chart->removeSeries(m);
      delete m;
    }
    it = curves_.erase(it);
  }
  overlay_ = model;
  overlayOffsetUs_ = offsetUs;
  overlayName_ = name;
  layOutCursorTable();
  if (model) {
    const std::size_t base = curves_.size();
    for (std::size_t i = 0; i < base; ++i) {
      const Curve c = curves_[i];
      const SeriesLook& look = lookOf(c.series);
      Curve& o = addCurve(c.chart, c.series, QStringLiteral("%1 (B)").arg(QString::fromUtf8(look.name)),
                          lighter(look.colour), c.axis, c.step);
      QPen pen = o.line->pen();
      pen.setWidth(2);
      pen.setStyle(Qt::SolidLine);
      o.line->setPen(pen);
      o.source = model;
      o.offsetUs = offsetUs;
      // Under the run it is laid over: drawn first.
      QChart* chart = views_[static_cast<std::size_t>(c.chart)]->chart();
      o.line->setVisible(!hidden_[static_cast<std::size_t>(c.series)]);
      // The legend names run A's curves; B's are the lighter ones, named
      // once in the line over the charts (no legend elided for want of room).
      for (QLegendMarker* m : chart->legend()->markers(o.line)) m->setVisible(false);
      chart->removeSeries(curves_[i].line);
      chart->addSeries(curves_[i].line);
      curves_[i].line->attachAxis(timeAxes_[static_cast<std::size_t>(c.chart)]);
      curves_[i].line->attachAxis(c.axis);
    }
  }
  // Taken out and put back, run A's curves have new legend entries.
  for (int i = 0; i < kCharts; ++i) wireLegend(i);
  if (kind_ == Kind::Recorded) updateScrollBar();
  redraw();
}

void TrendsWindow::wireLegend(int chart) {
  QChart* c = views_[static_cast<std::size_t>(chart)]->chart();
  for (const Curve& curve : curves_) {
    if (curve.chart != chart || curve.source != &model_) continue;
    const bool shown = !hidden_[static_cast<std::size_t>(curve.series)];
    for (QLegendMarker* m : c->legend()->markers(curve.line)) {
      disconnect(m, &QLegendMarker::clicked, this, nullptr);
      const Series s = curve.series;
      connect(m, &QLegendMarker::clicked, this, [this, s] { setCurveShown(s, !curveShown(s)); });
      // A hidden series hides its entry too: the entry stays, greyed. A
      // recorded run (and the run laid over it) with nothing of a quantity
      // names no curve for it.
      m->setVisible(kind_ == Kind::Live || !model_.series(s).empty() || (overlay_ && !overlay_->series(s).empty()));
      QColor label = shown ? QColor(Qt::black) : QColor(0xA0, 0xA0, 0xA0);
      m->setLabelBrush(label);
      QColor swatch = lookOf(s).colour;
      if (!shown) swatch.setAlpha(60);
      m->setBrush(swatch);
      QPen pen = m->pen();
      pen.setColor(swatch);
      m->setPen(pen);
      m->setShape(QLegend::MarkerShapeRectangle);
    }
  }
}

void TrendsWindow::setCurveShown(Series s, bool shown) {
  hidden_[static_cast<std::size_t>(s)] = !shown;
  for (Curve& c : curves_) {
    if (c.series != s) continue;
    c.line->setVisible(shown);
    for (QLineSeries* m : c.more) m->setVisible(shown);
  }
  for (int i = 0; i < kCharts; ++i) wireLegend(i);
}

void TrendsWindow::setScaleLocked(int chart, bool locked) {
  locked_[static_cast<std::size_t>(chart)] = locked;
  QChart* c = views_[static_cast<std::size_t>(chart)]->chart();
  const QString held = QStringLiteral(" (fig\u00e9e)");
  for (QAbstractAxis* a : c->axes(Qt::Vertical)) {
    QString title = a->titleText();
    if (title.endsWith(held)) title.chop(held.size());
    a->setTitleText(locked ? title + held : title);
  }
}

QMenu* TrendsWindow::chartMenu(int chart) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* lock = menu->addAction(QStringLiteral("Figer l'\u00e9chelle verticale"));
  lock->setCheckable(true);
  lock->setChecked(scaleLocked(chart));
  connect(lock, &QAction::toggled, this, [this, chart](bool on) { setScaleLocked(chart, on); });
  menu->addSeparator();
  for (const Curve& c : curves_) {
    if (c.chart != chart || c.source != &model_) continue;
    const Series s = c.series;
    QAction* show = menu->addAction(QString::fromUtf8(lookOf(s).name));
    show->setCheckable(true);
    show->setChecked(curveShown(s));
    connect(show, &QAction::toggled, this, [this, s](bool on) { setCurveShown(s, on); });
  }
  return menu;
}

void TrendsWindow::setPaused(bool paused) {
  paused_ = paused;
  pause_->setChecked(paused);
  if (paused) {
    pausedAtUs_ = drawnEndUs_ ? drawnEndUs_ : now();
    // Back through everything kept, in tenths of a second.
    std::int64_t first = pausedAtUs_;
    for (int i = 0; i < kSeriesCount; ++i)
      if (!model_.series(static_cast<Series>(i)).empty())
        first = std::min(first, model_.series(static_cast<Series>(i)).firstUs());
    const QSignalBlocker quiet(history_);
    // Back until the view starts at the first sample kept.
    history_->setRange(-static_cast<int>(std::max<std::int64_t>(0, (pausedAtUs_ - first) / 100000 - spanS_ * 10)), 0);
    history_->setPageStep(spanS_ * 10);
    history_->setSingleStep(std::max(1, spanS_));
    history_->setValue(0);
  }
  history_->setVisible(paused);
  if (!paused) redraw();
}

std::int64_t TrendsWindow::viewEndUs() const {
  if (kind_ == Kind::Recorded) return viewT1_;
  return paused_ ? pausedAtUs_ + static_cast<std::int64_t>(history_->value()) * 100000 : now();
}

std::int64_t TrendsWindow::viewStartUs() const {
  if (kind_ == Kind::Recorded) return viewT0_;
  return viewEndUs() - static_cast<std::int64_t>(spanS_) * 1000000;
}

void TrendsWindow::widen(QValueAxis* axis, double lo, double hi) {
  if (const auto wider = widenedScale(axis->property("scaleLo").toDouble(), axis->property("scaleHi").toDouble(), lo, hi))
    setScale(axis, *wider);
}

std::int64_t TrendsWindow::referenceUs() const {
  if (kind_ == Kind::Recorded) return 0;  // seconds from the recording's start
  return paused_ ? pausedAtUs_ : viewEndUs();
}

void TrendsWindow::redraw() {
  const std::int64_t end = viewEndUs();
  const std::int64_t t0 = viewStartUs();
  if (end <= t0) return;
  const std::int64_t ref = referenceUs();
  const double left = static_cast<double>(t0 - ref) / 1e6, right = static_cast<double>(end - ref) / 1e6;
  // Clock labels: the ticks fall on whole clock steps (local time of day).
  const QDateTime zeroClock = clockAt(ref);
  const double clockZero = zeroClock.time().msecsSinceStartOfDay() / 1e3;
  for (QValueAxis* a : timeAxes_) setTimeScale(a, left, right, clockLabels_ ? std::optional<double>(clockZero) : std::nullopt);
  if (clockLabels_) {
    setTitle(timeAxes_.back(), QStringLiteral("heure (%1)").arg(clockAt(ref).toString("dd/MM/yyyy")));
  } else if (kind_ == Kind::Live) {
    // The clock time of the right edge, and the time of "0 s".
    setTitle(timeAxes_.back(), QStringLiteral("s (%1 \u00e0 droite)").arg(clockAt(end).toString("HH:mm:ss")));
  } else {
    setTitle(timeAxes_.back(), QStringLiteral("s depuis le d\u00e9but (%1)").arg(clockAt(ref).toString("dd/MM/yyyy HH:mm:ss")));
  }
  const int columns = std::max(100, static_cast<int>(views_[0]->chart()->plotArea().width()));
  // A silence longer than a second, or than two pixel columns, breaks a curve.
  const double gapS = std::max(1.0, 2.0 * (right - left) / columns);
  for (Curve& c : curves_) {
    const TrendBuffer& b = c.source->series(c.series);
    const std::int64_t off = c.offsetUs;
    const std::vector<Point> pts = b.decimate(t0 - off, end - off, columns, ref - off);
    std::vector<QList<QPointF>> pieces(1);
    if (c.step) {
      // What was sent last before the span holds at its start; each command
      // then steps to its value; the last one holds until the end.
      QList<QPointF>& list = pieces.back();
      double held = 0;
      bool any = b.valueAt(t0 - off, held);
      if (any) list.append(QPointF(left, held));
      for (const Point& p : pts) {
        if (any) list.append(QPointF(p.t, held));
        list.append(QPointF(p.t, p.v));
        held = p.v;
        any = true;
      }
      if (any) list.append(QPointF(right, held));
    } else {
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0 && pts[i].t - pts[i - 1].t > gapS) pieces.emplace_back();
        pieces.back().append(QPointF(pts[i].t, pts[i].v));
      }
    }
    c.line->replace(pieces[0]);
    QChart* chart = views_[static_cast<std::size_t>(c.chart)]->chart();
    while (c.more.size() + 1 < pieces.size()) {
      auto* extra = new QLineSeries;
      extra->setPen(c.line->pen());
      chart->addSeries(extra);
      extra->attachAxis(timeAxes_[static_cast<std::size_t>(c.chart)]);
      extra->attachAxis(c.axis);
      for (QLegendMarker* m : chart->legend()->markers(extra)) m->setVisible(false);
      extra->setVisible(c.line->isVisible());
      c.more.push_back(extra);
    }
    for (std::size_t i = 0; i < c.more.size(); ++i)
      c.more[i]->replace(i + 1 < pieces.size() ? pieces[i + 1] : QList<QPointF>());
    double lo = 0, hi = 0;
    if (!locked_[static_cast<std::size_t>(c.chart)] && !hidden_[static_cast<std::size_t>(c.series)] &&
        b.range(t0 - off, end - off, lo, hi))
      widen(c.axis, lo, hi);
  }
  drawnEndUs_ = end;
  drawEvents(t0, end);
  drawTimeLabels(left, right);
  ++redraws_;
}

std::vector<QList<QPointF>> TrendsWindow::drawnPieces(Series s) const {
  std::vector<QList<QPointF>> out;
  for (const Curve& c : curves_) {
    if (c.series != s || c.source != &model_) continue;
    out.push_back(c.line->points());
    for (const QLineSeries* m : c.more)
      if (m->count() > 0) out.push_back(m->points());
  }
  return out;
}

void TrendsWindow::placeCursor(std::int64_t timeUs, int which) {
  cursorAt_[static_cast<std::size_t>(which == 1)] = timeUs;
  fillCursorTable();
  drawCursors();
}

void TrendsWindow::clearCursor(int which) {
  cursorAt_[static_cast<std::size_t>(which == 1)].reset();
  fillCursorTable();
  drawCursors();
}

void TrendsWindow::hoverAt(std::optional<std::int64_t> timeUs) {
  if (hoverAt_ == timeUs) return;
  hoverAt_ = timeUs;
  if (!cursorAt_[0]) fillCursorTable();
  drawCursors();
}

QString TrendsWindow::cursorTableText() const { return cursor_->text(); }

void TrendsWindow::layOutCursorTable() {
  cursor_->layOut(overlay_ != nullptr, windowTitle().section(QStringLiteral(" \u2014 "), 0, 0), overlayName_);
  fillCursorTable();
}

void TrendsWindow::fillCursorTable() {
  std::vector<CursorTable::Source> sources{{&model_, 0}};
  if (overlay_) sources.push_back({overlay_, overlayOffsetUs_});
  // The first cursor's values, else the pointer's.
  const std::optional<std::int64_t> first = cursorAt_[0] ? cursorAt_[0] : hoverAt_;
  const std::int64_t a = first.value_or(0);
  cursor_->fill(sources, first, first ? cursorAt_[1] : std::nullopt, clockAt(a).toString(QStringLiteral("HH:mm:ss.zzz")),
                static_cast<double>(a - referenceUs()) / 1e6);
}

void TrendsWindow::drawCursors() {
  for (QGraphicsItem* item : cursorItems_) delete item;
  cursorItems_.clear();
  if (drawnT1_ <= drawnT0_) return;
  bool dropped = false;
  // A line through every chart at `at`; `which` 1 and 2 the cursors, 0 the pointer's.
  const auto across = [this](std::int64_t at, const QPen& pen, double z, int which) {
    for (QChartView* v : views_) {
      QChart* chart = v->chart();
      const QRectF area = chart->plotArea();
      const double x = area.left() + area.width() * static_cast<double>(at - drawnT0_) / static_cast<double>(drawnT1_ - drawnT0_);
      auto* line = new QGraphicsLineItem(x, area.top(), x, area.bottom(), chart);
      line->setPen(pen);
      line->setZValue(z);
      line->setData(0, which);
      cursorItems_.push_back(line);
    }
  };
  for (std::size_t k = 0; k < cursorAt_.size(); ++k) {
    if (!cursorAt_[k]) continue;
    const std::int64_t at = *cursorAt_[k];
    // A cursor follows its instant; once the instant has left the view it goes.
    if (at < drawnT0_ || at > drawnT1_) {
      cursorAt_[k].reset();
      dropped = true;
      continue;
    }
    across(at, QPen(k == 0 ? QColor(0xC0, 0x00, 0x00) : QColor(0x00, 0x60, 0xC0), 1), 12, static_cast<int>(k) + 1);
  }
  // The pointer's line: light grey and solid (the marks' lines are dashed),
  // under the cursors; gone with its instant too.
  if (hoverAt_ && (*hoverAt_ < drawnT0_ || *hoverAt_ > drawnT1_)) {
    hoverAt_.reset();
    dropped = true;
  }
  if (hoverAt_) across(*hoverAt_, QPen(QColor(0xB4, 0xB4, 0xB4), 1), 11, 0);
  if (dropped) {
    if (!cursorAt_[0] && cursorAt_[1]) std::swap(cursorAt_[0], cursorAt_[1]);  // the one left is the first
    fillCursorTable();
  }
}

std::vector<double> TrendsWindow::cursorLinesX(int chart) const {
  std::vector<double> xs;
  const QChart* c = views_[static_cast<std::size_t>(chart)]->chart();
  for (QGraphicsItem* item : cursorItems_)
    if (item->parentItem() == c && item->data(0).toInt() > 0) xs.push_back(static_cast<QGraphicsLineItem*>(item)->line().x1());
  return xs;
}

void TrendsWindow::setRunsLine(const QString& text, const QString& tip) {
  runsLine_->setText(text);
  runsLine_->setToolTip(tip);
  runsLine_->setVisible(!text.isEmpty());
}

QString TrendsWindow::runsLine() const { return runsLine_->isVisible() ? runsLine_->text() : QString(); }

QString TrendsWindow::cursorText(int row, int column) const { return cursor_->cell(row, column); }

void TrendsWindow::drawEvents(std::int64_t t0, std::int64_t end) {
  drawnT0_ = t0;
  drawnT1_ = end;
  drawCursors();
  std::vector<QChart*> charts;
  for (QChartView* v : views_) charts.push_back(v->chart());
  std::vector<EventMarkers::Source> sources{{&model_, 0, false}};
  if (overlay_) sources.push_back({overlay_, overlayOffsetUs_, true});
  events_.draw(charts, sources, t0, end, QFont(font().family(), 8));
}

QPointF TrendsWindow::positionOf(Series s, double secondsFromNow, double value) const {
  for (const Curve& c : curves_) {
    if (c.series != s) continue;
    QChartView* view = nullptr;
    for (QChartView* v : views_)
      if (v->chart()->series().contains(c.line)) view = v;
    const QPointF scene = view->chart()->mapToPosition(QPointF(secondsFromNow, value), c.line);
    return QPointF(view->viewport()->mapTo(this, view->mapFromScene(scene)));
  }
  return {};
}

void TrendsWindow::drawTimeLabels(double left, double right) {
  for (QGraphicsItem* item : timeItems_) delete item;
  timeItems_.clear();
  timeLabels_.clear();
  QValueAxis* axis = timeAxes_.back();
  if (axis->labelsVisible() == clockLabels_) axis->setLabelsVisible(!clockLabels_);
  if (axis->isTitleVisible() == clockLabels_) axis->setTitleVisible(!clockLabels_);
  if (!clockLabels_ || right <= left) return;
  // Clock time at each tick under the last chart, in place of the seconds.
  QChart* chart = views_.back()->chart();
  const QRectF area = chart->plotArea();
  const double step = axis->tickInterval();
  const QFont f(font().family(), 8);
  const QFontMetricsF metrics(f);
  const QString format = step >= 60 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss");
  // A tick stands on a whole clock step; the clock read a moment apart may
  // put it a hair before: the label is the nearest step's (tenths below a second).
  const std::int64_t grainMs = step >= 1 ? 1000 : 100;
  for (int k = 0;; ++k) {
    const double t = axis->tickAnchor() + k * step;
    if (t > right + 1e-9) break;
    if (t < left - 1e-9) continue;
    const QDateTime at = clockAt(referenceUs() + static_cast<std::int64_t>(std::llround(t * 1e6)));
    const QDateTime tick = QDateTime::fromMSecsSinceEpoch((at.toMSecsSinceEpoch() + grainMs / 2) / grainMs * grainMs);
    QString text = tick.toString(format);
    if (step < 1) text += QStringLiteral(".%1").arg(tick.time().msec() / 100);
    const double x = area.left() + area.width() * (t - left) / (right - left);
    auto* label = new QGraphicsSimpleTextItem(text, chart);
    label->setFont(f);
    label->setPos(x - metrics.horizontalAdvance(text) / 2, area.bottom() + 4);
    timeItems_.push_back(label);
    timeLabels_ << text;
  }
  // The axis's title, below its labels.
  auto* title = new QGraphicsSimpleTextItem(axis->titleText(), chart);
  title->setFont(f);
  title->setPos(area.center().x() - metrics.horizontalAdvance(axis->titleText()) / 2, area.bottom() + 20);
  timeItems_.push_back(title);
}

std::int64_t TrendsWindow::timeAt(QChartView* v, QPoint viewportPos) const {
  const QPointF scene = v->mapToScene(viewportPos);
  const double seconds = v->chart()->mapToValue(v->chart()->mapFromScene(scene)).x();
  return referenceUs() + static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

std::int64_t TrendsWindow::timeAtX(int chart, double windowX) const {
  QChartView* v = views_[static_cast<std::size_t>(chart)];
  const QPoint inViewport = v->viewport()->mapFrom(this, QPoint(static_cast<int>(std::lround(windowX)), v->viewport()->mapTo(this, QPoint(0, 10)).y()));
  return timeAt(v, inViewport);
}

QString TrendsWindow::proposedExportPath(const QString& name) const {
  // The folder last exported to, else the one the window belongs with.
  QString folder = settings::console().value(kExportFolderKey).toString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = exportFolder ? exportFolder() : QString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return QDir(folder).filePath(name);
}

void TrendsWindow::rememberExportFolder(const QString& path) {
  settings::console().setValue(kExportFolderKey, QFileInfo(path).absolutePath());
}

bool TrendsWindow::exportImage(const QString& path, QString* why, ExportSize size) {
  const bool svg = path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
  if (!svg && !path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
    if (why) *why = QStringLiteral("an image is written as .png or .svg, by its name");
    return false;
  }
  if (const QString problem = files::exportTargetProblem(path); !problem.isEmpty()) {
    if (why) *why = problem;
    return false;
  }
  // The pointer's line is the screen's, not the image's.
  const std::optional<std::int64_t> hover = hoverAt_;
  hoverAt(std::nullopt);
  // The curves' pens are the screen's pixels wide (cosmetic, the fast
  // path); scaled up, they widen with the rest.
  const auto cosmetic = [this](bool on) {
    for (Curve& c : curves_) {
      std::vector<QLineSeries*> pieces{c.line};
      pieces.insert(pieces.end(), c.more.begin(), c.more.end());
      for (QLineSeries* l : pieces) {
        QPen pen = l->pen();
        pen.setCosmetic(on);
        l->setPen(pen);
      }
    }
  };
  const bool scaled = !size.pixels.isEmpty() && size.scale != 1;
  if (scaled) cosmetic(false);
  const QByteArray bytes = chartsImage({views_.begin(), views_.end()}, exportTitle(), QFont(font().family(), 10, QFont::Bold),
                                       kTitleHeight, size, svg, [this] {
                                         alignPlotAreas();
                                         redraw();
                                       });
  if (scaled) cosmetic(true);
  hoverAt(hover);
  const QString failed = files::writeExport(path, bytes);
  if (why) *why = failed;
  return failed.isEmpty();
}

void TrendsWindow::saveGeometryToSettings() {
  settings::console().setValue(kind_ == Kind::Live ? kGeometryKey : kRunGeometryKey, saveGeometry());
}

void TrendsWindow::closeEvent(QCloseEvent* e) {
  saveGeometryToSettings();
  if (kind_ == Kind::Recorded) {  // a run's window closes (its owner decides what goes with it)
    QWidget::closeEvent(e);
    return;
  }
  hide();  // only hidden: the history goes on
  e->ignore();
}

void TrendsWindow::alignPlotAreas() {
  // One time axis for all: every chart's plot runs from the same left to the
  // same right, with room beside it for the axes on either side, above it for
  // the legend and, on the last chart, below it for the time labels.
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (!views_[i]) return;  // still being built
    QChart* c = views_[i]->chart();
    const QSizeF size = c->size();
    const double bottom = i + 1 == views_.size() ? 42 : 12;
    c->setPlotArea(QRectF(64, 50, std::max(10.0, size.width() - 128), std::max(10.0, size.height() - 50 - bottom)));
    // A plot area set by hand leaves the legend where the chart's layout
    // last put it: it is placed here, over the plot, as wide as it.
    QLegend* legend = c->legend();
    const double legendHeight = std::min(36.0, std::max(legend->preferredHeight(), 20.0));
    const QRectF legendAt(64, std::max(2.0, 50 - 8 - legendHeight), std::max(10.0, size.width() - 128), legendHeight);
    if (legend->geometry() != legendAt) legend->setGeometry(legendAt);
    // The view painted the chart at its new size before the plot area
    // followed it: painted again whole, or the old picture stays on a real
    // display.
    if (c->layout()) {
      c->layout()->invalidate();
      c->layout()->activate();
    }
    views_[i]->viewport()->update();
  }
}

void TrendsWindow::showEvent(QShowEvent* e) {
  // Inside the screen, beside the console when there is room (a place saved
  // on a larger screen brought inside this one); a size the owner gave it,
  // or a picture made off screen, stands.
  if (!placed_ && !testAttribute(Qt::WA_DontShowOnScreen) &&
      (savedGeometry_.isValid() ? geometry() == savedGeometry_ : !testAttribute(Qt::WA_Resized))) {
    placed_ = true;
    // Taller on a taller screen: four-fifths of its height, 760 at least.
    const int tall = screen() ? screen()->availableGeometry().height() * 4 / 5 : 0;
    placement::place(this, parentWidget() ? parentWidget()->window() : nullptr,
                     QSize(std::max(1000, minimumSizeHint().width()), std::max(760, tall)), savedGeometry_);
  }
  QWidget::showEvent(e);
  alignPlotAreas();
  redraw();
  if (kind_ == Kind::Live) timer_.start();
}

void TrendsWindow::hideEvent(QHideEvent* e) {
  timer_.stop();
  saveGeometryToSettings();
  QWidget::hideEvent(e);
}

}  // namespace trends
