#pragma once
// "Points — NAME — Brenvik": a run's steady-state points against each other
// (speed against the voltage set, battery current against speed, battery
// power against speed), each run's points with its least-squares line and
// its slope, intercept and R² said under the chart, each point with its
// spread (±σ) as error bars; a second run's points over the first (two
// motors on one curve).

#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <QtCharts/QChartView>
#include <vector>

#include "results.h"

namespace runs {

class PointsWindow : public QWidget {
 public:
  struct Runs {
    QString nameA, nameB;  // B empty: none laid over
    std::vector<results::Point> a, b;
  };
  enum class Pair { SpeedVoltage, CurrentSpeed, PowerSpeed };

  PointsWindow(Runs runs, QWidget* parent = nullptr);
  // Other runs (an overlay laid over or taken away): drawn again.
  void setRuns(Runs runs);
  void setPair(Pair p);
  QChartView* view() const { return view_; }
  // The fits as said under the chart, a line a run.
  QString fitsText() const;

 private:
  void draw();
  Runs runs_;
  Pair pair_ = Pair::SpeedVoltage;
  QComboBox* pairs_ = nullptr;
  QChartView* view_ = nullptr;
  QLabel* fits_ = nullptr;
};

// The x and y of a pair for each point that has both, with their standard
// deviations over the point (0 for a setpoint; a power's from its voltage's
// and current's, taken as independent).
struct PairValues {
  std::vector<double> x, y, sx, sy;
};
PairValues pairValues(const std::vector<results::Point>& points, PointsWindow::Pair pair);

}  // namespace runs
