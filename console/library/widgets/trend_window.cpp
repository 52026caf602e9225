/*
 * Holds one measurement's points and shows them as two charts, a line of figures and a table by
 * firmware. The points and their statistics are fixed when the window is built, so the histogram,
 * figures and table are filled once; the control chart alone is rebuilt, when its x axis switches
 * between run order and time. Both drawing methods build a new chart, hand it to their view and
 * delete the one it replaces. The exports return an empty text on success or the reason for
 * failure, which the buttons' handlers show beside them.
 */
#include "trend_window.h"
#include "export_file.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <cmath>

#include "file_dialog.h"
#include "library_text.h"
#include "trends_window.h"

namespace library {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
const QColor kFirmwareColours[] = {QColor("#1565c0"), QColor("#6a1b9a"), QColor("#00838f"), QColor("#4e342e"),
                                   QColor("#ef6c00"), QColor("#2e7d32")};
// A point is judged by the bounds it carries itself, not by those in the window's statistics. A
// missing bound excludes nothing, and a value equal to a bound is inside: with a high bound of 20,
// 20 passes and 20.1 does not.
bool outside(const TrendPoint& p) { return (p.low && p.value < *p.low) || (p.high && p.value > *p.high); }
// In run order the first point stands at 1, not 0; by time, x is in milliseconds since the epoch,
// the unit QDateTimeAxis expects.
double xOf(const TrendPoint& p, std::size_t i, bool byTime) {
  if (!byTime) return static_cast<double>(i + 1);
  return static_cast<double>(QDateTime::fromString(q(p.start), Qt::ISODateWithMs).toMSecsSinceEpoch());
}
}  // namespace

// NaN and infinities both come out as the dash, so callers can pass a figure that could not be
// computed without testing it first.
QString figureText(double v, int decimals) {
  return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("\u2014");
}

// stats_ is computed from the member points_, since the parameter has been moved from by then.
// This relies on points_ being declared before stats_ in the class. Qt::Window keeps this a
// separate window even when it has a parent.
TrendWindow::TrendWindow(std::string name, std::vector<TrendPoint> points, QWidget* parent)
    : QWidget(parent, Qt::Window), name_(std::move(name)), points_(std::move(points)), stats_(trendStats(points_)) {
  setObjectName(QStringLiteral("TrendWindow"));
  setWindowTitle(QStringLiteral("Tendance \u2014 %1 \u2014 Brenvik").arg(q(name_)));
  control_ = new QChartView;
  control_->setObjectName(QStringLiteral("controlChart"));
  control_->setRenderHint(QPainter::Antialiasing);
  histogram_ = new QChartView;
  histogram_->setObjectName(QStringLiteral("histogramChart"));
  figures_ = new QLabel;
  figures_->setObjectName(QStringLiteral("figures"));
  figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  figures_->setWordWrap(true);
  figures_->setText(figuresText());
  // Each firmware version's figures, side by side.
  const auto by = statsByFirmware(points_);
  // The six columns are tied to the header labels, the cells array and the loop that fills a row:
  // a column added in one must be added in all, in the same order.
  firmwares_ = new QTableWidget(static_cast<int>(by.size()), 6);
  firmwares_->setObjectName(QStringLiteral("firmwares"));
  firmwares_->setHorizontalHeaderLabels({QStringLiteral("Firmware"), QStringLiteral("n"), QStringLiteral("Moyenne"),
                                         QStringLiteral("\u03c3"), QStringLiteral("Rendement 1er passage"),
                                         QStringLiteral("Cpk")});
  firmwares_->verticalHeader()->hide();
  firmwares_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  firmwares_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  for (int r = 0; r < static_cast<int>(by.size()); ++r) {
    const TrendStats& s = by[static_cast<std::size_t>(r)].second;
    // A version left empty still gets its row, under a name of its own. The yield is a fraction,
    // so 0.953 is shown as "95.3 %".
    const QString cells[] = {by[static_cast<std::size_t>(r)].first.empty() ? QStringLiteral("(non dit)") : q(by[static_cast<std::size_t>(r)].first),
                             QString::number(s.n), figureText(s.mean, 4), figureText(s.std, 4),
                             std::isfinite(s.yield()) ? QStringLiteral("%1 %").arg(100 * s.yield(), 0, 'f', 1) : QStringLiteral("\u2014"),
                             figureText(s.cpk(), 2)};
    for (int c = 0; c < 6; ++c) firmwares_->setItem(r, c, new QTableWidgetItem(cells[c]));
  }
  // Room for four rows at most: two versions give 30 + 52 = 82 pixels, four or more give 134, and
  // the table scrolls beyond that.
  firmwares_->setMaximumHeight(30 + 26 * std::min<int>(4, static_cast<int>(by.size())));
  time_ = new QCheckBox(QStringLiteral("Axe des temps"));
  time_->setObjectName(QStringLiteral("byTime"));
  time_->setToolTip(QStringLiteral("Les essais \u00e0 leur date plut\u00f4t que dans leur ordre"));
  connect(time_, &QCheckBox::toggled, this, [this](bool on) { setByTime(on); });
  // The buttons call chooseFile when clicked, so a function put in its place after construction is
  // the one used.
  chooseFile = [this](const QString& proposed, const QString& filter) {
    return placement::askFile(this, QStringLiteral("Exporter"), proposed, filter, placement::FileChoice::Save);
  };
  auto* csv = new QPushButton(QStringLiteral("Exporter CSV\u2026"));
  csv->setObjectName(QStringLiteral("exportCsv"));
  auto* image = new QPushButton(QStringLiteral("Exporter l'image\u2026"));
  image->setObjectName(QStringLiteral("exportImage"));
  // Shared by both export buttons. The layout makes it a child of the window, so the pointer the
  // handlers capture lives as long as they can run.
  auto* said = new QLabel;
  said->setObjectName(QStringLiteral("exported"));
  connect(csv, &QPushButton::clicked, this, [this, said] {
    const QString path = chooseFile(q(name_) + QStringLiteral(".csv"), QStringLiteral("Tableaux (*.csv)"));
    // An empty path means the choice was cancelled: nothing is written and the last message stays.
    if (path.isEmpty()) return;
    const QString why = exportCsv(path);
    said->setText(why.isEmpty() ? QStringLiteral("\u00e9crit : %1").arg(path) : why);
  });
  connect(image, &QPushButton::clicked, this, [this, said] {
    const QString path = chooseFile(q(name_) + QStringLiteral(".png"), QStringLiteral("Images (*.png *.svg)"));
    if (path.isEmpty()) return;
    const QString why = exportImage(path);
    said->setText(why.isEmpty() ? QStringLiteral("\u00e9crit : %1").arg(path) : why);
  });
  auto* charts = new QHBoxLayout;
  charts->addWidget(control_, 3);
  charts->addWidget(histogram_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(time_);
  buttons->addWidget(said, 1);
  buttons->addWidget(csv);
  buttons->addWidget(image);
  auto* box = new QVBoxLayout(this);
  box->addLayout(charts, 1);
  box->addWidget(figures_);
  box->addWidget(firmwares_);
  box->addLayout(buttons);
  drawControl();
  drawHistogram();
  setMinimumSize(800, 540);
  resize(1100, 640);  // inside 1366×768 with its frame
}

QString TrendWindow::figuresText() const {
  const TrendStats& s = stats_;
  QString unitsText = s.units == 1 ? QStringLiteral("1 pi\u00e8ce") : QStringLiteral("%1 pi\u00e8ces").arg(s.units);
  // The count is filled in first, then the seven texts in a single call, %2 to %8 in order. The
  // single call matters because the yield text itself contains a percent sign, which chained calls
  // would search again for markers.
  return QStringLiteral("n = %1 ; moyenne = %2 ; \u03c3 = %3 ; bornes %4 \u2026 %5 ; rendement au 1er passage = %6 (%7) ; Cpk = %8")
      .arg(s.n)
      .arg(figureText(s.n ? s.mean : NAN, 4), figureText(s.std, 4), s.low ? figureText(*s.low, 4) : QStringLiteral("\u2014"),
           s.high ? figureText(*s.high, 4) : QStringLiteral("\u2014"),
           std::isfinite(s.yield()) ? QStringLiteral("%1 %").arg(100 * s.yield(), 0, 'f', 1) : QStringLiteral("\u2014"),
           unitsText, figureText(s.cpk(), 2));
}

void TrendWindow::setByTime(bool byTime) {
  // Ends the loop between the box and this method: setChecked below emits toggled, which calls
  // back here. As byTime_ is already set by then, the inner call returns and the chart is drawn
  // once.
  if (byTime_ == byTime) return;
  byTime_ = byTime;
  if (time_->isChecked() != byTime) time_->setChecked(byTime);
  drawControl();
}

// The order matters: the points settle the x range, the horizontal lines are drawn across it and
// may widen the y range, and the axes are set last from both.
void TrendWindow::drawControl() {
  auto* chart = new QChart;
  chart->setTitle(QStringLiteral("%1 d'essai en essai").arg(q(name_)));
  chart->legend()->setAlignment(Qt::AlignBottom);
  // One series a firmware version; the points outside their bounds in red over them.
  std::map<std::string, QScatterSeries*> series;
  auto* out = new QScatterSeries;
  out->setName(QStringLiteral("hors bornes"));
  out->setColor(QColor("#c62828"));
  out->setMarkerSize(9);
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const TrendPoint& p = points_[i];
    QScatterSeries*& s = series[p.firmware];
    if (!s) {
      s = new QScatterSeries;
      s->setName(p.firmware.empty() ? QStringLiteral("firmware non dit") : QStringLiteral("firmware %1").arg(q(p.firmware)));
      // The slot just inserted is already counted, hence the - 1: the first version met takes
      // colour 0 and a seventh starts again at 0.
      s->setColor(kFirmwareColours[(series.size() - 1) % std::size(kFirmwareColours)]);
      s->setMarkerSize(6);
    }
    const double x = xOf(p, i, byTime_);
    (outside(p) ? out : s)->append(x, p.value);
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, p.value);
    y1 = std::max(y1, p.value);
  }
  // Without points the extremes are still infinite and no axis could be set from them.
  if (points_.empty()) x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  // A single run would give an axis of no width: x = 1 becomes 0 to 2.
  if (x0 == x1) x0 -= 1, x1 += 1;
  const TrendStats& st = stats_;
  // Horizontal lines: the bounds, the mean, ±3σ.
  const auto line = [&](double y, const QString& name, const QColor& colour, Qt::PenStyle style) {
    if (!std::isfinite(y)) return;
    auto* l = new QLineSeries;
    l->setName(name);
    l->append(x0, y);
    l->append(x1, y);
    QPen pen(colour, 1.5, style);
    l->setPen(pen);
    chart->addSeries(l);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  if (st.low) line(*st.low, QStringLiteral("borne basse"), QColor("#c62828"), Qt::SolidLine);
  if (st.high) line(*st.high, QStringLiteral("borne haute"), QColor("#c62828"), Qt::SolidLine);
  if (st.n) line(st.mean, QStringLiteral("moyenne"), QColor("#2e7d32"), Qt::SolidLine);
  if (std::isfinite(st.std)) {
    line(st.mean + 3 * st.std, QStringLiteral("+3\u03c3"), QColor("#ef6c00"), Qt::DashLine);
    line(st.mean - 3 * st.std, QStringLiteral("\u22123\u03c3"), QColor("#ef6c00"), Qt::DashLine);
  }
  for (auto& [firmware, s] : series) chart->addSeries(s);
  // The chart owns the series added to it; one left out has no owner and must be deleted here.
  if (out->count()) chart->addSeries(out);
  else delete out;
  QAbstractAxis* ax = nullptr;
  if (byTime_) {
    auto* t = new QDateTimeAxis;
    t->setFormat(QStringLiteral("dd/MM HH:mm"));
    t->setTitleText(QStringLiteral("date"));
    t->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)), QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x1)));
    ax = t;
  } else {
    auto* v = new QValueAxis;
    v->setTitleText(QStringLiteral("essai n\u00b0"));
    v->setLabelFormat(QStringLiteral("%d"));
    v->setRange(x0, x1);
    v->applyNiceNumbers();
    ax = v;
  }
  auto* ay = new QValueAxis;
  // A margin of 5 % each side: 10 to 20 is shown as 9.5 to 20.5. When all is at one height the
  // margin is 1, so 5 gives 4 to 6.
  const double pad = (y1 - y0) * 0.05 + (y1 == y0 ? 1 : 0);
  ay->setRange(y0 - pad, y1 + pad);
  ay->setTitleText(q(name_));
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  // Axes must belong to the chart before a series is attached, and a series left unattached would
  // not follow their scale.
  for (QAbstractSeries* s : chart->series()) {
    s->attachAxis(ax);
    s->attachAxis(ay);
  }
  // setChart takes the new chart but releases the previous one to the caller. The first time, that
  // is the empty chart the view was created with.
  QChart* old = control_->chart();
  control_->setChart(chart);
  delete old;
}

void TrendWindow::drawHistogram() {
  std::vector<double> values;
  for (const TrendPoint& p : points_) values.push_back(p.value);
  const std::vector<Bin> bins = histogram(values, sturgesBins(values.size()));
  auto* set = new QBarSet(QStringLiteral("essais"));
  set->setColor(QColor("#1565c0"));
  QStringList labels;
  int most = 0;
  for (const Bin& b : bins) {
    *set << b.count;
    most = std::max(most, b.count);
    // Each bar is labelled with the middle of its bin: 1 to 1.5 reads "1.25".
    labels << QString::number((b.from + b.to) / 2, 'g', 4);
  }
  auto* bars = new QBarSeries;
  bars->append(set);
  bars->setBarWidth(1.0);
  auto* chart = new QChart;
  chart->setTitle(QStringLiteral("R\u00e9partition"));
  chart->legend()->hide();
  chart->addSeries(bars);
  auto* ax = new QBarCategoryAxis;
  ax->append(labels);
  ax->setLabelsAngle(-90);
  auto* ay = new QValueAxis;
  // Whole counts: a tick at each when few, else round steps.
  ay->setRange(0, std::max(1, most));
  ay->setLabelFormat(QStringLiteral("%d"));
  // One more tick than the highest count, for zero: a highest count of 7 gives 8 ticks, and no
  // runs at all gives 0 and 1.
  if (most <= 10) ay->setTickCount(std::max(1, most) + 1);
  else ay->applyNiceNumbers();
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  bars->attachAxis(ax);
  bars->attachAxis(ay);
  QChart* old = histogram_->chart();
  histogram_->setChart(chart);
  delete old;
}

QString TrendWindow::exportCsv(const QString& path) const {
  return files::writeExport(path, trendText(name_, points_, stats_, TextFormat::Csv));
}

// Renders the whole window at its present size, figures, table and buttons included, into memory
// first; the file is written only at the end. Any name not ending in .svg, in either case, gets
// PNG data.
QString TrendWindow::exportImage(const QString& path) {
  const QSize size = this->size();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(), size));
    generator.setTitle(windowTitle());
    // The generator completes the SVG when painting ends, here as the painter goes out of scope,
    // before the bytes are written out.
    QPainter p(&generator);
    render(&p);
  } else {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before anything is painted.
    image.fill(Qt::white);
    QPainter p(&image);
    render(&p);
    p.end();
    image.save(&buffer, "PNG");
  }
  return files::writeExport(path, bytes);
}

}  // namespace library
