#include "points_window.h"

#include <QVBoxLayout>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "run_report.h"

namespace runs {

namespace {
double valueOf(const results::Point& p, const char* quantity) {
  for (const results::PointValue& v : p.values)
    if (v.quantity == quantity && v.n) return v.mean;
  return std::nan("");
}
}  // namespace

void pairValues(const std::vector<results::Point>& points, PointsWindow::Pair pair, std::vector<double>& x,
                std::vector<double>& y) {
  x.clear();
  y.clear();
  for (const results::Point& p : points) {
    const double speed = valueOf(p, "speed");
    double px = speed, py = NAN;
    switch (pair) {
      case PointsWindow::Pair::SpeedVoltage:
        px = p.voltageSet.value_or(NAN);
        py = speed;
        break;
      case PointsWindow::Pair::CurrentSpeed: py = valueOf(p, "battery_current"); break;
      case PointsWindow::Pair::PowerSpeed: py = valueOf(p, "battery_voltage") * valueOf(p, "battery_current"); break;
    }
    if (std::isfinite(px) && std::isfinite(py)) {
      x.push_back(px);
      y.push_back(py);
    }
  }
}

PointsWindow::PointsWindow(Runs runs, QWidget* parent) : QWidget(parent, Qt::Window), runs_(std::move(runs)) {
  setObjectName(QStringLiteral("PointsWindow"));
  setWindowTitle(QStringLiteral("Points \u2014 %1 \u2014 Brenvik").arg(runs_.nameA));
  setAttribute(Qt::WA_DeleteOnClose);
  pairs_ = new QComboBox(this);
  pairs_->addItems({QStringLiteral("Vitesse / tension de consigne"), QStringLiteral("Courant batterie / vitesse"),
                    QStringLiteral("Puissance batterie / vitesse")});
  connect(pairs_, &QComboBox::activated, this, [this](int i) { setPair(static_cast<Pair>(i)); });
  view_ = new QChartView(new QChart, this);
  view_->setRenderHint(QPainter::Antialiasing);
  auto* box = new QVBoxLayout(this);
  box->addWidget(pairs_);
  box->addWidget(view_, 1);
  resize(760, 520);
  draw();
}

void PointsWindow::setRuns(Runs runs) {
  runs_ = std::move(runs);
  setWindowTitle(QStringLiteral("Points \u2014 %1 \u2014 Brenvik").arg(runs_.nameA));
  draw();
}

void PointsWindow::setPair(Pair p) {
  pair_ = p;
  pairs_->setCurrentIndex(static_cast<int>(p));
  draw();
}

void PointsWindow::draw() {
  QChart* chart = view_->chart();
  chart->removeAllSeries();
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
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  struct One {
    const std::vector<results::Point>* points;
    QString name;
    QColor colour;
  };
  std::vector<One> runs{{&runs_.a, QStringLiteral("A"), QColor(0xC6, 0x28, 0x28)}};
  if (!runs_.nameB.isEmpty()) runs.push_back({&runs_.b, QStringLiteral("B"), QColor(0x15, 0x65, 0xC0)});
  for (const One& r : runs) {
    std::vector<double> x, y;
    pairValues(*r.points, pair_, x, y);
    auto* dots = new QScatterSeries;
    dots->setName(QStringLiteral("%1 (%2 points)").arg(r.name).arg(x.size()));
    dots->setColor(r.colour);
    dots->setMarkerSize(9);
    for (std::size_t i = 0; i < x.size(); ++i) {
      dots->append(x[i], y[i]);
      xlo = std::min(xlo, x[i]);
      xhi = std::max(xhi, x[i]);
      ylo = std::min(ylo, y[i]);
      yhi = std::max(yhi, y[i]);
    }
    chart->addSeries(dots);
    dots->attachAxis(ax);
    dots->attachAxis(ay);
    const Fit f = leastSquares(x, y);
    if (!f.ok) continue;
    auto* line = new QLineSeries;
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    line->append(*lo, f.intercept + f.slope * *lo);
    line->append(*hi, f.intercept + f.slope * *hi);
    line->setName(QStringLiteral("%1 : pente %2 %3, R\u00b2 = %4")
                      .arg(r.name, QString::number(f.slope, 'f', 3), unit, QString::number(f.r2, 'f', 4)));
    line->setColor(r.colour);
    chart->addSeries(line);
    line->attachAxis(ax);
    line->attachAxis(ay);
  }
  if (std::isfinite(xlo)) {
    const double px = std::max(0.5, (xhi - xlo) * 0.08), py = std::max(0.5, (yhi - ylo) * 0.08);
    ax->setRange(xlo - px, xhi + px);
    ay->setRange(ylo - py, yhi + py);
  }
  chart->setTitle(runs_.nameB.isEmpty() ? runs_.nameA : QStringLiteral("A : %1    B : %2").arg(runs_.nameA, runs_.nameB));
  chart->legend()->setAlignment(Qt::AlignBottom);
}

}  // namespace runs
