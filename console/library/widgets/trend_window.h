#pragma once
// "Tendance — NAME": a measurement run after run, as a control chart (run
// order or time on the x axis; its bounds, the mean and ±3σ; a point outside
// its bounds in red; each firmware version a colour of its own), its
// histogram beside it, the figures (n, mean, σ, first-pass yield, Cpk) over
// every run shown and for each firmware version side by side; written out as
// CSV or as an image.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "library.h"

class QChartView;
class QCheckBox;
class QLabel;
class QTableWidget;

namespace library {

class TrendWindow : public QWidget {
  Q_OBJECT
 public:
  TrendWindow(std::string name, std::vector<TrendPoint> points, QWidget* parent = nullptr);

  // The x axis: the runs' times instead of their order.
  void setByTime(bool byTime);
  QString figuresText() const;
  QTableWidget* firmwareTable() const { return firmwares_; }
  QChartView* controlChart() const { return control_; }
  QChartView* histogramChart() const { return histogram_; }
  // Writes the points and figures (CSV) or the window's charts (PNG, or SVG
  // by its name); why not, or empty.
  QString exportCsv(const QString& path) const;
  QString exportImage(const QString& path);
  // Where "Exporter…" asks (tests answer in its place).
  std::function<QString(const QString& proposed, const QString& filter)> chooseFile;

 private:
  void drawControl();
  void drawHistogram();

  std::string name_;
  std::vector<TrendPoint> points_;
  TrendStats stats_;
  bool byTime_ = false;
  QChartView *control_ = nullptr, *histogram_ = nullptr;
  QLabel* figures_ = nullptr;
  QTableWidget* firmwares_ = nullptr;
  QCheckBox* time_ = nullptr;
};

// A figure as the window writes it: "—" when there is none.
QString figureText(double v, int decimals);

}  // namespace library
