#include "trends_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QtCharts/QLegendMarker>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>
#include <QGraphicsLayout>
#include <QtCharts/QChart>
#include <cmath>

namespace trends {

namespace {
QSettings consoleSettings() { return QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")); }
const char* const kGeometryKey = "trends/geometry";

struct SeriesLook {
  const char* name;
  const char* unit;
  QColor colour;
};
// Names and colours, in the order of the Series enumeration.
const SeriesLook kLooks[kSeriesCount] = {
    {"Vitesse", "km/h", QColor(0xD0, 0x00, 0x00)},
    {"Fr\u00e9quence \u00e9lectrique", "Hz", QColor(0x00, 0x80, 0x80)},
    {"Tension batterie", "V", QColor(0x00, 0x30, 0xE0)},
    {"Courant batterie", "A", QColor(0xE0, 0x70, 0x00)},
    {"Indice de modulation", "%", QColor(0x00, 0x90, 0x00)},
    {"D\u00e9calage", "\u00b0", QColor(0xC0, 0x00, 0xC0)},
    {"Avance envoy\u00e9e", "\u00b0", QColor(0x00, 0x00, 0x00)},
};
}  // namespace

TrendsWindow::TrendsWindow(const TrendModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
  setObjectName(QStringLiteral("Courbes"));
  setWindowTitle(QStringLiteral("Courbes \u2014 Brenvik"));
  now = [] { return monitor::LineMonitor::nowUs(); };
  chooseExportFile = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Exporter l'image"), QStringLiteral("courbes.png"),
                                        QStringLiteral("Images PNG (*.png)"));
  };

  auto* top = new QHBoxLayout;
  for (std::size_t i = 0; i < kSpansS.size(); ++i) {
    const int s = kSpansS[i];
    auto* b = new QPushButton(s < 60 ? QStringLiteral("%1 s").arg(s) : QStringLiteral("%1 min").arg(s / 60), this);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, [this, s] { setSpan(s); });
    top->addWidget(b);
    spanButtons_[i] = b;
  }
  pause_ = new QPushButton(QStringLiteral("Pause (Espace)"), this);
  pause_->setCheckable(true);
  pause_->setFocusPolicy(Qt::NoFocus);
  connect(pause_, &QPushButton::clicked, this, [this](bool on) { setPaused(on); });
  top->addWidget(pause_);
  auto* exportButton = new QPushButton(QStringLiteral("Exporter l'image\u2026"), this);
  exportButton->setFocusPolicy(Qt::NoFocus);
  connect(exportButton, &QPushButton::clicked, this, [this] {
    const QString path = chooseExportFile();
    if (!path.isEmpty()) exportImage(path);
  });
  top->addWidget(exportButton);
  top->addStretch(1);
  // The cursor: every value at its time, with clock time and seconds.
  cursor_ = new QTableWidget(kSeriesCount + 2, 2, this);
  cursor_->setObjectName(QStringLiteral("cursor"));
  cursor_->horizontalHeader()->hide();
  cursor_->verticalHeader()->hide();
  cursor_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cursor_->setFocusPolicy(Qt::NoFocus);
  cursor_->setSelectionMode(QAbstractItemView::NoSelection);
  cursor_->setFixedWidth(210);
  cursor_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  cursor_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  for (int r = 0; r < kSeriesCount + 2; ++r)
    for (int c = 0; c < 2; ++c) cursor_->setItem(r, c, new QTableWidgetItem);
  cursor_->item(0, 0)->setText(QStringLiteral("Heure"));
  cursor_->item(1, 0)->setText(QStringLiteral("Temps"));
  for (int i = 0; i < kSeriesCount; ++i) {
    cursor_->item(i + 2, 0)->setText(QString::fromUtf8(kLooks[i].name));
    cursor_->item(i + 2, 0)->setForeground(kLooks[i].colour);
  }

  auto* outer = new QHBoxLayout(this);
  auto* layout = new QVBoxLayout;
  outer->addLayout(layout, 1);
  outer->addWidget(cursor_);
  layout->addLayout(top);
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
        if (paused_) drawEvents(drawnEndUs_ - static_cast<std::int64_t>(spanS_) * 1000000, drawnEndUs_);
        else redraw();
      });
    });
    auto* view = new QChartView(chart, this);
    view->setMinimumHeight(130);
    view->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    // The last chart also carries the time labels: a little more height, so
    // that its plot is as tall as the others'.
    layout->addWidget(view, i + 1 == views_.size() ? 5 : 4);
    views_[i] = view;
  }
  history_ = new QScrollBar(Qt::Horizontal, this);
  history_->hide();
  connect(history_, &QScrollBar::valueChanged, this, [this] { redraw(); });
  layout->addWidget(history_);

  // Speed and frequency run in step (both from the sector period): the
  // frequency's scale is twice as tall, so that its curve stands at half the
  // speed's height and neither hides the other.
  addCurve(0, Series::Speed, kLooks[0].name, kLooks[0].colour, addValueAxis(0, QStringLiteral("km/h"), 0, 40, Qt::AlignLeft));
  addCurve(0, Series::Frequency, kLooks[1].name, kLooks[1].colour, addValueAxis(0, QStringLiteral("Hz"), 0, 200, Qt::AlignRight));
  addCurve(1, Series::BatteryVoltage, kLooks[2].name, kLooks[2].colour, addValueAxis(1, QStringLiteral("V"), 32, 40, Qt::AlignLeft));
  addCurve(1, Series::BatteryCurrent, kLooks[3].name, kLooks[3].colour, addValueAxis(1, QStringLiteral("A"), -30, 30, Qt::AlignRight));
  addCurve(2, Series::ModulationIndex, kLooks[4].name, kLooks[4].colour, addValueAxis(2, QStringLiteral("%"), 0, 100, Qt::AlignLeft));
  QValueAxis* degrees = addValueAxis(3, QStringLiteral("Angle (\u00b0)"), -20, 20, Qt::AlignLeft);
  addCurve(3, Series::OffsetAngle, kLooks[5].name, kLooks[5].colour, degrees);
  addCurve(3, Series::PhaseAdvance, kLooks[6].name, kLooks[6].colour, degrees, true);

  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WindowShortcut);
  connect(space, &QShortcut::activated, this, [this] { setPaused(!paused_); });

  timer_.setInterval(kRedrawMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!isVisible() || paused_) return;
    // The curves move by one pixel column per span / width: redrawing more
    // often than that shows nothing new (a 10 min span moves every 0.8 s).
    const double columnUs = spanS_ * 1e6 / std::max(100.0, views_[0]->chart()->plotArea().width());
    if (static_cast<double>(now() - drawnEndUs_) >= columnUs) redraw();
  });
  setSpan(60);
  resize(1000, 760);
  restoreGeometry(consoleSettings().value(kGeometryKey).toByteArray());
}

TrendsWindow::~TrendsWindow() {
  if (isVisible()) saveGeometryToSettings();
}

namespace {
// The smallest step of m times a power of ten (m one of `multipliers`) that
// is at least `raw`.
double roundStep(double raw, std::initializer_list<double> multipliers) {
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : multipliers)
    if (m * p >= raw) return m * p;
  return 10 * p;
}

// Ticks at a round step (1, 2, 2.5 or 5 times a power of ten), four or so to
// the range, and a little room above and below so the end labels show whole.
void setScale(QValueAxis* axis, double lo, double hi) {
  const double step = roundStep((hi - lo) / 4, {1.0, 2.0, 2.5, 5.0});
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(std::floor(lo / step) * step);
  axis->setTickInterval(step);
  const double room = (hi - lo) * 0.1;
  axis->setRange(lo - room, hi + room);
  axis->setProperty("scaleLo", lo);
  axis->setProperty("scaleHi", hi);
}

// The time axis: ticks at whole steps of 1, 2 or 5 times a power of ten,
// about five over the span (never 2.5: a 10 s span reads -10, -8 ... 0).
void setTimeScale(QValueAxis* axis, double lo, double hi) {
  const double step = roundStep((hi - lo) / 5, {1.0, 2.0, 5.0});
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(std::ceil(lo / step) * step);
  axis->setTickInterval(step);
  axis->setRange(lo, hi);
}
}  // namespace

QValueAxis* TrendsWindow::addValueAxis(int chart, const QString& title, double lo, double hi, Qt::Alignment side) {
  auto* axis = new QValueAxis;
  setScale(axis, lo, hi);
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%.0f"));
  views_[static_cast<std::size_t>(chart)]->chart()->addAxis(axis, side);
  return axis;
}

void TrendsWindow::addCurve(int chart, Series s, const QString& name, const QColor& colour, QValueAxis* axis, bool step) {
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
  line->setPen(pen);
  c->addSeries(line);
  line->attachAxis(timeAxes_[static_cast<std::size_t>(chart)]);
  line->attachAxis(axis);
  Curve curve;
  curve.series = s;
  curve.line = line;
  curve.axis = axis;
  curve.step = step;
  curve.chart = chart;
  curves_.push_back(curve);
}

QColor TrendsWindow::colourOf(Series s) const { return kLooks[static_cast<int>(s)].colour; }

void TrendsWindow::setSpan(int seconds) {
  spanS_ = seconds;
  for (std::size_t i = 0; i < kSpansS.size(); ++i) spanButtons_[i]->setChecked(kSpansS[i] == seconds);
  redraw();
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
  return paused_ ? pausedAtUs_ + static_cast<std::int64_t>(history_->value()) * 100000 : now();
}

void TrendsWindow::widen(QValueAxis* axis, double lo, double hi) {
  // Scales only grow, to whole steps of a tenth of their span.
  const double scaleLo = axis->property("scaleLo").toDouble(), scaleHi = axis->property("scaleHi").toDouble();
  if (lo >= scaleLo && hi <= scaleHi) return;
  const double step = std::max(1.0, (scaleHi - scaleLo) / 10);
  setScale(axis, lo < scaleLo ? std::floor(lo / step) * step : scaleLo, hi > scaleHi ? std::ceil(hi / step) * step : scaleHi);
}

std::int64_t TrendsWindow::referenceUs() const { return paused_ ? pausedAtUs_ : viewEndUs(); }

void TrendsWindow::redraw() {
  const std::int64_t end = viewEndUs();
  const std::int64_t t0 = end - static_cast<std::int64_t>(spanS_) * 1000000;
  const std::int64_t ref = referenceUs();
  const double left = static_cast<double>(t0 - ref) / 1e6, right = static_cast<double>(end - ref) / 1e6;
  for (QValueAxis* a : timeAxes_) setTimeScale(a, left, right);
  // The clock time of the right edge, and the time of "0 s".
  const QDateTime clock = QDateTime::currentDateTime().addMSecs((end - monitor::LineMonitor::nowUs()) / 1000);
  timeAxes_.back()->setTitleText(QStringLiteral("s (%1 \u00e0 droite)").arg(clock.toString("HH:mm:ss")));
  const int columns = std::max(100, static_cast<int>(views_[0]->chart()->plotArea().width()));
  // A silence longer than a second, or than two pixel columns, breaks a curve.
  const double gapS = std::max(1.0, 2.0 * spanS_ / columns);
  for (Curve& c : curves_) {
    const TrendBuffer& b = model_.series(c.series);
    const std::vector<Point> pts = b.decimate(t0, end, columns, ref);
    std::vector<QList<QPointF>> pieces(1);
    if (c.step) {
      // What was sent last before the span holds at its start; each command
      // then steps to its value; the last one holds until the end.
      QList<QPointF>& list = pieces.back();
      double held = 0;
      bool any = b.valueAt(t0, held);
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
      c.more.push_back(extra);
    }
    for (std::size_t i = 0; i < c.more.size(); ++i)
      c.more[i]->replace(i + 1 < pieces.size() ? pieces[i + 1] : QList<QPointF>());
    double lo = 0, hi = 0;
    if (b.range(t0, end, lo, hi)) widen(c.axis, lo, hi);
  }
  drawnEndUs_ = end;
  drawEvents(t0, end);
  ++redraws_;
}

std::vector<QList<QPointF>> TrendsWindow::drawnPieces(Series s) const {
  std::vector<QList<QPointF>> out;
  for (const Curve& c : curves_) {
    if (c.series != s) continue;
    out.push_back(c.line->points());
    for (const QLineSeries* m : c.more)
      if (m->count() > 0) out.push_back(m->points());
  }
  return out;
}

void TrendsWindow::setCursor(std::int64_t timeUs) {
  const QDateTime clock = QDateTime::currentDateTime().addMSecs((timeUs - monitor::LineMonitor::nowUs()) / 1000);
  cursor_->item(0, 1)->setText(clock.toString(QStringLiteral("HH:mm:ss.zzz")));
  cursor_->item(1, 1)->setText(QStringLiteral("%1 s").arg(static_cast<double>(timeUs - referenceUs()) / 1e6, 0, 'f', 2));
  for (int i = 0; i < kSeriesCount; ++i) {
    double v = 0;
    const bool has = model_.series(static_cast<Series>(i)).valueAt(timeUs, v);
    cursor_->item(i + 2, 1)->setText(has ? QStringLiteral("%1 %2").arg(v, 0, 'f', 2).arg(QString::fromUtf8(kLooks[i].unit))
                                         : QStringLiteral("\u2014"));
  }
}

QString TrendsWindow::cursorText(int row, int column) const { return cursor_->item(row, column)->text(); }

void TrendsWindow::drawEvents(std::int64_t t0, std::int64_t end) {
  for (QGraphicsItem* item : eventItems_) delete item;
  eventItems_.clear();
  const auto& events = model_.events();
  for (std::size_t v = 0; v < views_.size(); ++v) {
    QChart* chart = views_[v]->chart();
    const QRectF area = chart->plotArea();
    for (const TrendEvent& e : events) {
      if (e.timeUs < t0 || e.timeUs > end) continue;
      const double x = area.left() + area.width() * static_cast<double>(e.timeUs - t0) / static_cast<double>(end - t0);
      auto* line = new QGraphicsLineItem(x, area.top(), x, area.bottom(), chart);
      line->setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
      line->setZValue(10);
      eventItems_.push_back(line);
      if (v == 0) {
        auto* label = new QGraphicsSimpleTextItem(QString::fromStdString(e.label), chart);
        label->setFont(QFont(font().family(), 8));
        label->setBrush(QColor(0x30, 0x30, 0x30));
        label->setPos(x + 3, area.top() + 2);
        label->setZValue(11);
        eventItems_.push_back(label);
      }
    }
  }
}

QString TrendsWindow::valuesAt(std::int64_t timeUs) const {
  QStringList parts;
  parts << QStringLiteral("%1 s").arg(static_cast<double>(timeUs - referenceUs()) / 1e6, 0, 'f', 2);
  for (int i = 0; i < kSeriesCount; ++i) {
    double v = 0;
    if (model_.series(static_cast<Series>(i)).valueAt(timeUs, v))
      parts << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kLooks[i].name)).arg(v, 0, 'f', 2).arg(QString::fromUtf8(kLooks[i].unit));
  }
  return parts.join(QStringLiteral(" \u2002 "));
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

bool TrendsWindow::exportImage(const QString& path) {
  QWidget* charts = views_[0]->parentWidget();
  QRect area = views_[0]->geometry();
  for (QChartView* v : views_) area = area.united(v->geometry());
  return charts->grab(area).save(path, "PNG");
}

bool TrendsWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress) {
    for (QChartView* v : views_) {
      if (v->viewport() != watched) continue;
      const QPointF scene = v->mapToScene(static_cast<QMouseEvent*>(e)->position().toPoint());
      const double seconds = v->chart()->mapToValue(v->chart()->mapFromScene(scene)).x();
      setCursor(referenceUs() + static_cast<std::int64_t>(seconds * 1e6));
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TrendsWindow::saveGeometryToSettings() { consoleSettings().setValue(kGeometryKey, saveGeometry()); }

void TrendsWindow::closeEvent(QCloseEvent* e) {
  saveGeometryToSettings();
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
  }
}

void TrendsWindow::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void TrendsWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  alignPlotAreas();
  redraw();
  timer_.start();
}

void TrendsWindow::hideEvent(QHideEvent* e) {
  timer_.stop();
  saveGeometryToSettings();
  QWidget::hideEvent(e);
}

}  // namespace trends
