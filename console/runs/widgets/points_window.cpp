/*
 * Turns the points of one or two runs into a scatter chart with error bars and a fitted line for
 * each run. The constructor, setRuns() and setPair() all end in draw(), which rebuilds the series,
 * the axes and the text below from runs_ and pair_, so nothing on the chart is updated in place.
 * pairValues() first reduces the points to four parallel arrays; draw() plots them, takes the axis
 * ranges from them and hands them to leastSquares().
 */
#include "points_window.h"

#include <QVBoxLayout>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "count_text.h"
#include "run_report.h"
#include "ticks.h"

namespace runs {

namespace {
// A quantity's mean and standard deviation over a point; NaN when it has none.
std::pair<double, double> valueOf(const results::Point& p, const char* quantity) {
  // The first entry of that name with a non-zero n wins; one with n == 0 counts as absent, so its
  // mean never reaches the chart.
  for (const results::PointValue& v : p.values)
    if (v.quantity == quantity && v.n) return {v.mean, v.std};
  return {std::nan(""), std::nan("")};
}
}  // namespace

PairValues pairValues(const std::vector<results::Point>& points, PointsWindow::Pair pair) {
  PairValues out;
  for (const results::Point& p : points) {
    const auto [speed, speedSd] = valueOf(p, "speed");
    // Speed on x suits two of the pairs; the voltage case overwrites all four values. py starts as
    // NaN, so a point is dropped below unless its case finds a value.
    double px = speed, sx = speedSd, py = NAN, sy = 0;
    switch (pair) {
      case PointsWindow::Pair::SpeedVoltage:
        px = p.voltageSet.value_or(NAN);
        sx = 0;  // a setpoint, held
        py = speed;
        sy = speedSd;
        break;
      case PointsWindow::Pair::CurrentSpeed: std::tie(py, sy) = valueOf(p, "battery_current"); break;
      case PointsWindow::Pair::PowerSpeed: {
        const auto [v, sv] = valueOf(p, "battery_voltage");
        const auto [i, si] = valueOf(p, "battery_current");
        py = v * i;
        // The spread of a product of independent values. With v = 48, sv = 0.5, i = 10 and si =
        // 0.2: hypot(5, 9.6), about 10.8 W around 480 W.
        sy = std::hypot(i * sv, v * si);
        break;
      }
    }
    // Both coordinates or nothing: the four vectors stay the same length, and an index means the
    // same point in each. A missing spread becomes 0, for which draw() makes no bar.
    if (std::isfinite(px) && std::isfinite(py)) {
      out.x.push_back(px);
      out.y.push_back(py);
      out.sx.push_back(std::isfinite(sx) ? sx : 0);
      out.sy.push_back(std::isfinite(sy) ? sy : 0);
    }
  }
  return out;
}

PointsWindow::PointsWindow(Runs runs, QWidget* parent) : QWidget(parent, Qt::Window), runs_(std::move(runs)) {
  setObjectName(QStringLiteral("PointsWindow"));
  setWindowTitle(QStringLiteral("Points \u2014 %1 \u2014 Brenvik").arg(runs_.nameA));
  setAttribute(Qt::WA_DeleteOnClose);
  pairs_ = new QComboBox(this);
  pairs_->addItems({QStringLiteral("Vitesse / tension de consigne"), QStringLiteral("Courant batterie / vitesse"),
                    QStringLiteral("Puissance batterie / vitesse")});
  // activated comes only from the user's choice, so the setCurrentIndex() in setPair() does not
  // lead back here. The cast needs the items in the order of the Pair enum.
  connect(pairs_, &QComboBox::activated, this, [this](int i) { setPair(static_cast<Pair>(i)); });
  view_ = new QChartView(new QChart, this);
  view_->setRenderHint(QPainter::Antialiasing);
  fits_ = new QLabel(this);
  fits_->setObjectName(QStringLiteral("fits"));
  fits_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fits_->setWordWrap(true);
  auto* box = new QVBoxLayout(this);
  box->addWidget(pairs_);
  box->addWidget(view_, 1);
  box->addWidget(fits_);
  // Its legend and the fits' lines whole at its smallest.
  setMinimumSize(520, 380);
  resize(760, 520);
  // Last, since draw() writes to view_ and fits_.
  draw();
}

QString PointsWindow::fitsText() const { return fits_->text(); }

void PointsWindow::setRuns(Runs runs) {
  runs_ = std::move(runs);
  setWindowTitle(QStringLiteral("Points \u2014 %1 \u2014 Brenvik").arg(runs_.nameA));
  draw();
}

void PointsWindow::setPair(Pair p) {
  pair_ = p;
  // Keeps the box in step when the pair is set from code.
  pairs_->setCurrentIndex(static_cast<int>(p));
  draw();
}

void PointsWindow::draw() {
  QChart* chart = view_->chart();
  chart->removeAllSeries();
  // removeAllSeries() deletes the series, but removeAxis() gives the axis back to the caller;
  // without the delete, each redraw would leave two behind.
  for (QAbstractAxis* a : chart->axes()) {
    chart->removeAxis(a);
    delete a;
  }
  const bool speedVoltage = pair_ == Pair::SpeedVoltage;
  auto* ax = new QValueAxis;
  auto* ay = new QValueAxis;
  ax->setTitleText(speedVoltage ? QStringLiteral("tension de consigne (V)") : QStringLiteral("vitesse (km/h)"));
  ay->setTitleText(pair_ == Pair::SpeedVoltage ? QStringLiteral("vitesse (km/h)")
                   : pair_ == Pair::CurrentSpeed ? QStringLiteral("courant (A)")
                                                 : QStringLiteral("puissance (W)"));
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  const QString unit = pair_ == Pair::SpeedVoltage ? QStringLiteral("km/h par V")
                       : pair_ == Pair::CurrentSpeed ? QStringLiteral("A par km/h")
                                                     : QStringLiteral("W par km/h");
  const QString yUnit = pair_ == Pair::SpeedVoltage ? QStringLiteral("km/h")
                        : pair_ == Pair::CurrentSpeed ? QStringLiteral("A")
                                                      : QStringLiteral("W");
  // Shared by both runs, and inverted so that the first point sets both ends. They stay infinite
  // when nothing is plotted, which is tested before scaling.
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  struct One {
    const std::vector<results::Point>* points;
    QString name;
    QColor colour;
  };
  // The entries point into runs_, which draw() leaves unchanged. B takes part by its name, even if
  // it has no points.
  std::vector<One> runs{{&runs_.a, QStringLiteral("A"), QColor(0xC6, 0x28, 0x28)}};
  if (!runs_.nameB.isEmpty()) runs.push_back({&runs_.b, QStringLiteral("B"), QColor(0x15, 0x65, 0xC0)});
  QStringList fits;
  // The order matters: a series can be attached to an axis only once both are in the chart.
  const auto add = [&](QXYSeries* s) {
    chart->addSeries(s);
    s->attachAxis(ax);
    s->attachAxis(ay);
  };
  for (const One& r : runs) {
    const PairValues v = pairValues(*r.points, pair_);
    auto* dots = new QScatterSeries;
    dots->setName(QStringLiteral("%1 (%2)").arg(r.name, QString::fromStdString(monitor::countText(v.x.size(), "point", "points"))));
    dots->setColor(r.colour);
    dots->setMarkerSize(9);
    for (std::size_t i = 0; i < v.x.size(); ++i) {
      dots->append(v.x[i], v.y[i]);
      // The bounds take in the spread, so no error bar is cut at the edge.
      xlo = std::min(xlo, v.x[i] - v.sx[i]);
      xhi = std::max(xhi, v.x[i] + v.sx[i]);
      ylo = std::min(ylo, v.y[i] - v.sy[i]);
      yhi = std::max(yhi, v.y[i] + v.sy[i]);
    }
    add(dots);
    // ±σ about each point: a bar with its caps, across x too where x was measured.
    const double capX = std::max(0.05, (xhi - xlo) * 0.008), capY = std::max(0.05, (yhi - ylo) * 0.008);
    // The caps' half-length is 0.8 % of the extent gathered so far, at least 0.05: an extent of 40
    // gives 0.32, one of 2 gives the floor.
    for (std::size_t i = 0; i < v.x.size(); ++i) {
      const double x = v.x[i], y = v.y[i];
      // One polyline makes the whole bar: along the first cap, back to its middle, down the stem,
      // then out to both ends of the other cap.
      const auto bar = [&](QList<QPointF> points) {
        auto* line = new QLineSeries;
        line->setColor(r.colour);
        line->append(points);
        line->setProperty("errorBar", true);
        add(line);
        // The marker exists only after add(); left visible, every bar would have its own legend
        // entry.
        for (QLegendMarker* m : chart->legend()->markers(line)) m->setVisible(false);
      };
      if (v.sy[i] > 0)
        bar({{x - capX, y + v.sy[i]}, {x + capX, y + v.sy[i]}, {x, y + v.sy[i]}, {x, y - v.sy[i]}, {x - capX, y - v.sy[i]}, {x + capX, y - v.sy[i]}});
      if (v.sx[i] > 0)
        bar({{x + v.sx[i], y - capY}, {x + v.sx[i], y + capY}, {x + v.sx[i], y}, {x - v.sx[i], y}, {x - v.sx[i], y - capY}, {x - v.sx[i], y + capY}});
    }
    const Fit f = leastSquares(v.x, v.y);
    if (!f.ok) {
      fits << QStringLiteral("%1 : pas de droite (deux tensions diff\u00e9rentes au moins)").arg(r.name);
      continue;
    }
    auto* line = new QLineSeries;
    // The line covers this run's own x range only. With slope 0.9, intercept -2 and x from 10 to
    // 40, it goes from (10, 7) to (40, 34).
    const auto [lo, hi] = std::minmax_element(v.x.begin(), v.x.end());
    line->append(*lo, f.intercept + f.slope * *lo);
    line->append(*hi, f.intercept + f.slope * *hi);
    line->setName(QStringLiteral("%1 : droite").arg(r.name));
    line->setColor(r.colour);
    add(line);
    fits << QStringLiteral("%1 : pente %2 %3, ordonn\u00e9e \u00e0 l'origine %4 %5, R\u00b2 = %6")
                .arg(r.name, QString::number(f.slope, 'f', 3), unit, QString::number(f.intercept, 'f', 3), yUnit,
                     QString::number(f.r2, 'f', 4));
  }
  fits_->setText(fits.join(QLatin1Char('\n')));
  if (std::isfinite(xlo)) {
    // Ticks at round values (0, 5, 10 …), a little room beyond the points.
    const auto scale = [](QValueAxis* a, double lo, double hi) {
      // At least 0.5 each side, so a single point still gets a range. For 10 to 40 the pad is 2.4,
      // the axis 7.6 to 42.4, and roundStep() gets 34.8 / 5 = 6.96.
      const double pad = std::max(0.5, (hi - lo) * 0.08);
      const double step = trends::roundStep((hi - lo + 2 * pad) / 5);
      a->setRange(lo - pad, hi + pad);
      a->setTickType(QValueAxis::TicksDynamic);
      // The first multiple of the step inside the range: from 7.6 with a step of 10, ticks start
      // at 10.
      a->setTickAnchor(std::ceil((lo - pad) / step) * step);
      a->setTickInterval(step);
      a->setLabelFormat(QStringLiteral("%.%1f").arg(trends::decimalsFor(step)));
    };
    scale(ax, xlo, xhi);
    scale(ay, ylo, yhi);
  }
  chart->setTitle(runs_.nameB.isEmpty() ? runs_.nameA : QStringLiteral("A : %1    B : %2").arg(runs_.nameA, runs_.nameB));
  chart->legend()->setAlignment(Qt::AlignBottom);
}

}  // namespace runs
