#pragma once
// "Points — NAME — Brenvik": a run's steady-state points against each other
// (speed against the voltage set, battery current against speed, battery
// power against speed), each run's points with its least-squares line and
// its slope and R² in the legend; a second run's points over the first (two
// motors on one curve).

#include <QComboBox>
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

 private:
  void draw();
  Runs runs_;
  Pair pair_ = Pair::SpeedVoltage;
  QComboBox* pairs_ = nullptr;
  QChartView* view_ = nullptr;
};

// The x and y of a pair for each point that has both.
void pairValues(const std::vector<results::Point>& points, PointsWindow::Pair pair, std::vector<double>& x,
                std::vector<double>& y);

}  // namespace runs
