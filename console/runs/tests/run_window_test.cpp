#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QDir>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "qt_files.h"
#include "recorder.h"
#include "results.h"
#include "run_window.h"

using monitor::Direction;
using trends::Series;

namespace {

constexpr std::int64_t kStart = 5'000'000;
constexpr std::int64_t kUtcOffset = 1'797'415'445'123'000 - kStart;  // 2026-12-16T10:04:05.123Z at the start

// A two-minute run at 10 frames a second: 36 V for a minute then 30 V, a
// current rising by 1 A every 10 s, a mark `markText` at `markS`.
std::string writeRun(const QString& path, double markS, int voltsAfter = 30, const char* markText = "palier") {
  std::string text = std::string(monitor::kCsvHeader) + "\n";
  auto put = [&](const monitor::Sample& s) { text += monitor::csvRow(s, kStart, kUtcOffset); };
  put(monitor::LineMonitor::eventSample("port_opened", "/dev/ttyUSB0", kStart));
  for (int i = 0; i < 1200; ++i) {
    const std::int64_t t = kStart + i * 100'000LL;
    put(monitor::decodeFrame(Direction::Rx, 'O', 0, static_cast<std::uint8_t>(i < 600 ? 36 : voltsAfter), t));
    put(monitor::decodeFrame(Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(i / 100), t + 50'000));
    if (i == static_cast<int>(markS * 10)) put(monitor::LineMonitor::eventSample("mark", markText, t + 1));
  }
  std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << text;
  return text;
}

class RunWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("TZ", "UTC");
    ::tzset();
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("essai.csv");
    writeRun(path_, 30);
  }
  std::unique_ptr<runs::RunWindow> open(const QString& path) {
    QString why;
    std::unique_ptr<runs::RunWindow> w(runs::openRunWindow(path, 70, nullptr, &why));
    EXPECT_NE(w, nullptr) << why.toStdString();
    if (!w) return w;
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->resize(1000, 760);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(30);  // the charts laid out
    w->redraw();
    return w;
  }
  static QLineSeries* seriesNamed(runs::RunWindow& w, const QString& name) {
    for (int i = 0; i < trends::TrendsWindow::kCharts; ++i)
      for (QAbstractSeries* s : w.chartView(i)->chart()->series())
        if (s->name() == name) return static_cast<QLineSeries*>(s);
    return nullptr;
  }
  QTemporaryDir dir_;
  QString path_;
};

TEST_F(RunWindowTest, opensTheWholeRunInClockTimeWithItsCurvesAndMarks) {
  auto w = open(path_);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("essai.csv \u2014 Brenvik"));
  EXPECT_EQ(w->viewStartUs(), 0);
  EXPECT_EQ(w->viewEndUs(), 119'950'000);
  // Two minutes: a tick every 30 s of the clock, from a start at 10:04:05.123.
  EXPECT_EQ(w->timeLabels(), QStringList({"10:04:30", "10:05:00", "10:05:30", "10:06:00"}));
  const auto pieces = w->drawnPieces(Series::BatteryVoltage);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(pieces[0].front().x(), 0, 0.01);
  EXPECT_NEAR(pieces[0].back().x(), 119.9, 0.2);  // within a pixel column
  EXPECT_EQ(pieces[0].front().y(), 36);
  EXPECT_EQ(pieces[0].back().y(), 30);
  // The step from 36 V to 30 V is drawn at a minute, where its axis puts it.
  const QPointF before = w->positionOf(Series::BatteryVoltage, 59.9, 36), after = w->positionOf(Series::BatteryVoltage, 60, 30);
  EXPECT_LT(before.y(), after.y());
  EXPECT_NEAR(w->timeAtX(1, after.x()) / 1e6, 60, 0.2);
  // Seconds instead: from the start.
  w->setClockLabels(false);
  EXPECT_TRUE(w->timeLabels().isEmpty());
  auto* axis = static_cast<QValueAxis*>(w->chartView(3)->chart()->axes(Qt::Horizontal).first());
  EXPECT_TRUE(axis->labelsVisible());
  EXPECT_EQ(axis->tickInterval(), 50);
  EXPECT_TRUE(axis->titleText().startsWith("s depuis le d\u00e9but (16/12/2026 10:04:05"));
  // The cursor says the clock time and the run's values there.
  QChartView* view = w->chartView(1);
  const QPoint at = view->mapFromScene(view->chart()->mapToPosition(QPointF(65, 33), view->chart()->series().at(0)));
  QTest::mouseMove(view->viewport(), at);
  EXPECT_EQ(w->cursorText(2 + static_cast<int>(Series::BatteryVoltage), 1), "30.00 V");
  EXPECT_TRUE(w->cursorText(0, 1).startsWith("10:05:1")) << w->cursorText(0, 1).toStdString();
}

TEST_F(RunWindowTest, zoomsWithTheWheelADraggedRangeAndTheSpansAndPans) {
  auto w = open(path_);
  ASSERT_TRUE(w);
  QChartView* view = w->chartView(0);
  // The wheel zooms in about the time under the pointer, which stays put.
  const QPoint p = view->mapFromScene(view->chart()->mapToPosition(QPointF(90, 20), view->chart()->series().at(0)));
  const std::int64_t under = w->timeAtX(0, view->viewport()->mapTo(w.get(), p).x());
  QWheelEvent wheel(p, view->viewport()->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_NEAR((w->viewEndUs() - w->viewStartUs()) / 1e6, 119.95 * 0.8, 0.01);
  EXPECT_NEAR(w->timeAtX(0, view->viewport()->mapTo(w.get(), p).x()) / 1e6, under / 1e6, 0.2);
  // A range dragged out is zoomed into.
  w->showWhole();
  const auto x = [&](double s) {
    return view->mapFromScene(view->chart()->mapToPosition(QPointF(s, 20), view->chart()->series().at(0)));
  };
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, x(42));
  QTest::mouseMove(view->viewport(), x(50));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, x(50));
  EXPECT_NEAR(w->viewStartUs() / 1e6, 42, 0.2);
  EXPECT_NEAR(w->viewEndUs() / 1e6, 50, 0.2);
  EXPECT_EQ(w->drawnPieces(Series::BatteryCurrent)[0].front().y(), 4);
  // A span button: that span about the middle; the scroll bar pans.
  QPushButton* minute = nullptr;
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == "1 min") minute = b;
  ASSERT_NE(minute, nullptr);
  minute->click();
  EXPECT_EQ(w->viewEndUs() - w->viewStartUs(), 60'000'000);
  EXPECT_NEAR((w->viewStartUs() + w->viewEndUs()) / 2e6, 46, 0.2);  // about the middle of 42..50
  auto* bar = w->findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  bar->setValue(bar->maximum());  // to the end of the run
  EXPECT_EQ(w->viewEndUs(), 119'950'000 - (119'950'000 - 60'000'000) % 100'000);
  EXPECT_EQ(w->drawnPieces(Series::BatteryVoltage)[0].back().y(), 30);
  // A view past the run's end is brought back within it.
  w->setView(100'000'000, 200'000'000);
  EXPECT_EQ(w->viewEndUs(), 119'950'000);
  EXPECT_EQ(w->viewEndUs() - w->viewStartUs(), 100'000'000);
  // Never narrower than half a second.
  for (int i = 0; i < 40; ++i) w->zoomAt(60'000'000, 0.5);
  EXPECT_EQ(w->viewEndUs() - w->viewStartUs(), 500'000);
}

TEST_F(RunWindowTest, aDamagedRowIsNamedAndTheRowsBeforeItAreShown) {
  // Line 3 + 2 rows a frame: cut the file in the middle of its second minute.
  QFile f(path_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = f.readAll().split('\n');
  f.close();
  lines[1603] = "2026-12-16T10:05:25.123Z,80.000000,rx,O,battery_voltage,garbage,30,V,";
  const QString damaged = dir_.filePath("abime.csv");
  ASSERT_TRUE(testsupport::writeFile(damaged, lines.join('\n')));
  auto w = open(damaged);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->notice().contains("ligne 1604 : a damaged word 'garbage'")) << w->notice().toStdString();
  EXPECT_LT(w->run().lastUs, 80'000'000);
  EXPECT_GT(w->run().lastUs, 79'000'000);
  EXPECT_EQ(w->drawnPieces(Series::BatteryVoltage)[0].back().y(), 30);
  // What is not a recording opens no window, and says so naming the line.
  const QString other = dir_.filePath("autre.csv");
  ASSERT_TRUE(testsupport::writeFile(other, "date;valeur\n1;2\n"));
  QString why;
  EXPECT_EQ(runs::openRunWindow(other, 70, nullptr, &why), nullptr);
  EXPECT_EQ(why, "Lecture impossible de autre.csv : ligne 1 : not a recording of the console (its header is not "
                 "utc,time_s,direction,...)");
  EXPECT_EQ(runs::openRunWindow(dir_.filePath("absent.csv"), 70, nullptr, &why), nullptr);
  EXPECT_EQ(why, "Lecture impossible de absent.csv : No such file or directory");
}

TEST_F(RunWindowTest, aSecondRunIsLaidOverAtTheStartsOrAtAMarkBothHave) {
  const QString second = dir_.filePath("apres.csv");
  {  // its mark ten seconds later, 33 V after a minute; taken by a script, on a unit
    std::string text = writeRun(second, 40, 33);
    text += monitor::csvRow(monitor::LineMonitor::eventSample(
                                "sequence_start", "script=courbe.js;sha256=0;serial=" + results::noteText("SN 1;2"), kStart + 1),
                            kStart, kUtcOffset);
    std::ofstream(QFile::encodeName(second).toStdString(), std::ios::binary) << text;
  }
  auto w = open(path_);
  ASSERT_TRUE(w);
  const QSize before = w->size();
  EXPECT_EQ(w->overlayFile(second), "");
  QTest::qWait(30);
  // Run A and run B: named once, under the buttons; the window keeps its size.
  EXPECT_EQ(w->runsLine(), QString::fromUtf8("A : essai.csv \u2014 d\u00e9but 16/12/2026 10:04:05\n"
                                              "B (clair) : apres.csv \u2014 d\u00e9but 16/12/2026 10:04:05 \u2014 "
                                              "script courbe.js \u2014 pi\u00e8ce SN 1;2 \u2014 align\u00e9 sur les d\u00e9buts"));
  // Never narrower: the window grows by the table's new column where the screen has room.
  EXPECT_GE(w->width(), before.width());
  EXPECT_EQ(w->height(), before.height());
  QLineSeries* over = seriesNamed(*w, "Tension batterie (B)");
  ASSERT_NE(over, nullptr);
  // Lighter than the run's own colour; the legend names run A's curves only
  // (B is named once, in the line over the charts).
  EXPECT_GT(over->pen().color().lightness(), w->colourOf(Series::BatteryVoltage).lightness());
  const auto markers = over->chart()->legend()->markers(over);
  ASSERT_EQ(markers.size(), 1);
  QTest::qWait(30);  // the legend laid out again
  EXPECT_FALSE(markers[0]->isVisible());
  auto firstAt = [](QLineSeries* s, double v) {
    for (const QPointF& p : s->points())
      if (p.y() == v) return p.x();
    return -1.0;
  };
  EXPECT_NEAR(firstAt(over, 33), 60, 0.01);  // aligned at the starts
  ASSERT_TRUE(w->alignAt("palier"));         // its mark at 40 s lands on ours at 30 s
  over = seriesNamed(*w, "Tension batterie (B)");
  ASSERT_NE(over, nullptr);
  EXPECT_NEAR(firstAt(over, 33), 50, 0.01);
  EXPECT_TRUE(w->runsLine().endsWith(QString::fromUtf8("align\u00e9 sur \u00ab palier \u00bb (B d\u00e9cal\u00e9 de "
                                                       "\u221210.000 s par rapport aux d\u00e9buts)")))
      << w->runsLine().toStdString();
  EXPECT_TRUE(w->titleLine().endsWith(QString::fromUtf8("superpos\u00e9 (B, couleurs claires) : apres.csv \u2014 d\u00e9but "
                                                        "16/12/2026 10:04:05 \u2014 script courbe.js \u2014 pi\u00e8ce SN 1;2, align\u00e9 sur \u00ab palier \u00bb (B "
                                                        "d\u00e9cal\u00e9 de \u221210.000 s par rapport aux d\u00e9buts)")))
      << w->titleLine().toStdString();
  EXPECT_FALSE(w->alignAt("absent"));
  // The cursor gives both runs' values.
  w->setView(0, 60'000'000);
  QChartView* view = w->chartView(1);
  const QPoint at = view->mapFromScene(view->chart()->mapToPosition(QPointF(55, 33), view->chart()->series().at(0)));
  QTest::mouseMove(view->viewport(), at);
  EXPECT_EQ(w->cursorText(2 + static_cast<int>(Series::BatteryVoltage), 1), "36.00 V");
  EXPECT_EQ(w->cursorText(2 + static_cast<int>(Series::BatteryVoltage), 2), "33.00 V");

  // The cursor's table fits its columns: every name whole, the table inside the window.
  QTableWidget* table = w->cursorTable();
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "A");
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "B");
  for (int r = 0; r < table->rowCount(); ++r) {
    EXPECT_GE(table->columnWidth(0), table->fontMetrics().horizontalAdvance(table->item(r, 0)->text())) << r;
    for (int c = 1; c < table->columnCount(); ++c)
      EXPECT_GE(table->columnWidth(c), table->fontMetrics().horizontalAdvance(table->item(r, c)->text())) << r << "," << c;
  }
  int columns = 0;
  for (int c = 0; c < table->columnCount(); ++c) columns += table->columnWidth(c);
  EXPECT_LE(columns, table->viewport()->width());
  EXPECT_LE(table->mapTo(w.get(), QPoint(table->width(), 0)).x(), w->width());
  // A file that cannot be laid over leaves the overlay as it was.
  EXPECT_TRUE(w->overlayFile(dir_.filePath("absent.csv")).startsWith("Lecture impossible de absent.csv"));
  EXPECT_NE(seriesNamed(*w, "Tension batterie (B)"), nullptr);
  // "Retirer la superposition": the run alone again.
  auto* remove = w->findChild<QPushButton*>("removeOverlay");
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(w->overlay(), nullptr);
  EXPECT_EQ(seriesNamed(*w, "Tension batterie (B)"), nullptr);
  EXPECT_TRUE(w->runsLine().isEmpty());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_EQ(w->cursorTable()->columnCount(), 3);  // a run's values, and room for a second cursor's differences
  EXPECT_GE(w->width(), before.width());
}

TEST_F(RunWindowTest, theImageAndTheRangeAreExportedWithATitleAndNothingHalfWritten) {
  auto w = open(path_);
  ASSERT_TRUE(w);
  w->setView(20'000'000, 30'000'000);
  const QString title = w->titleLine();
  EXPECT_EQ(title, QString::fromUtf8("essai.csv \u2014 d\u00e9but 16/12/2026 10:04:05 \u2014 vue 10:04:25 \u2192 10:04:35 "
                                     "(10.0 s) \u2014 port /dev/ttyUSB0"));
  const QString png = dir_.filePath("vue.png");
  QString why;
  ASSERT_TRUE(w->exportImage(png, &why)) << why.toStdString();
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  int chartsHeight = 0;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) chartsHeight = w->chartView(i)->geometry().bottom() + 1;
  // The charts under the title, which takes a line or more (it wraps at the image's width).
  const int titleHeight = image.height() - (chartsHeight - w->chartView(0)->geometry().top());
  EXPECT_GE(titleHeight, trends::TrendsWindow::kTitleHeight);
  int dark = 0;  // the title line's text
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < titleHeight; ++y) dark += qGray(image.pixel(x, y)) < 100;
  EXPECT_GT(dark, 200);
  const QString svg = dir_.filePath("vue.svg");
  ASSERT_TRUE(w->exportImage(svg, &why)) << why.toStdString();
  QFile s(svg);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(s.readAll());
  EXPECT_TRUE(text.contains("<svg"));
  EXPECT_TRUE(text.contains("<title>" + title.toHtmlEscaped() + "</title>")) << text.left(400).toStdString();
  EXPECT_TRUE(text.contains("<path") || text.contains("<polyline"));
  EXPECT_FALSE(w->exportImage(dir_.filePath("absent/vue.png"), &why));
  EXPECT_FALSE(why.isEmpty());
  // The range: the header, then the rows from 20 s to 30 s as they stand.
  const QString csv = dir_.filePath("plage.csv");
  EXPECT_EQ(w->exportRange(csv), "");
  std::vector<std::int64_t> times;
  const runs::ReadOutcome got = runs::readRun(QFile::encodeName(csv).toStdString(), [&](const runs::Row& r) { times.push_back(r.timeUs); });
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.header, monitor::kCsvHeader);
  ASSERT_EQ(times.size(), 101u + 100u);  // voltage 20.0..30.0 s, current 20.05..29.95 s
  for (std::int64_t t : times) {
    EXPECT_GE(t, 20'000'000);
    EXPECT_LE(t, 30'000'000);
  }
  // The whole run: every row, those after the last curve's point too (the
  // link switched off, the sequence's end).
  {
    std::string text = writeRun(path_, 30);
    text += monitor::csvRow(monitor::decodeFrame(Direction::Tx, 'P', 0, 0, kStart + 120'000'000), kStart, kUtcOffset);
    text += monitor::csvRow(monitor::LineMonitor::eventSample("sequence_end", "outcome=passed;end=x", kStart + 120'000'100),
                            kStart, kUtcOffset);
    std::ofstream(QFile::encodeName(path_).toStdString(), std::ios::binary) << text;
    auto whole = open(path_);
    ASSERT_TRUE(whole);
    whole->setView(whole->viewStartUs() - 1'000'000'000, whole->viewEndUs() + 1'000'000'000);
    const QString all = dir_.filePath("tout.csv");
    EXPECT_EQ(whole->exportRange(all), "");
    std::size_t rows = 0;
    std::string lastQuantity;
    ASSERT_TRUE(runs::readRun(QFile::encodeName(all).toStdString(), [&](const runs::Row& r) {
      ++rows;
      lastQuantity = std::string(r.quantity);
    }).ok());
    EXPECT_EQ(rows, 1u + 2400u + 1u + 2u);
    EXPECT_EQ(lastQuantity, "sequence_end");
  }
  const QString nowhere = dir_.filePath("absent/plage.csv");
  EXPECT_TRUE(w->exportRange(nowhere).startsWith("Plage non \u00e9crite dans " + nowhere));
  EXPECT_FALSE(QFile::exists(nowhere));
}

// Exports are proposed with the run's name, beside the run, then where the
// last export went; a title longer than the image wraps, never cut.
TEST_F(RunWindowTest, exportsAreNamedAfterTheRunAndTheirTitleWraps) {
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("exports"));
  auto w = open(path_);
  ASSERT_TRUE(w);
  w->setView(20'000'000, 30'000'000);
  EXPECT_EQ(w->proposedExportPath(w->exportName()), QDir(dir_.path()).filePath("essai-courbes.png"));
  EXPECT_EQ(w->rangeName(), "essai-plage-100425-100435.csv");
  QTemporaryDir elsewhere;
  trends::TrendsWindow::rememberExportFolder(QDir(elsewhere.path()).filePath("x.png"));
  EXPECT_EQ(w->proposedExportPath(w->rangeName()), QDir(elsewhere.path()).filePath("essai-plage-100425-100435.csv"));
  QSettings(QStringLiteral("Brenvik"), QStringLiteral("Brenvik")).remove(QStringLiteral("exports"));
  // A narrow window: the title takes two lines or more, the image grows by them.
  w->resize(trends::TrendsWindow::kMinimumSize);
  QTest::qWait(30);
  w->exportTitle = [] { return QString::fromUtf8("un-nom-de-fichier-tres-long-pour-un-essai-de-recette.csv \u2014 d\u00e9but 16/12/2026 "
                                                 "10:04:05 \u2014 vue 10:04:25 \u2192 10:04:35 (10.0 s) \u2014 port /dev/serial/by-id/usb-FTDI"); };
  const QString png = dir_.filePath("etroit.png");
  QString why;
  ASSERT_TRUE(w->exportImage(png, &why)) << why.toStdString();
  const QImage image(png);
  int chartsHeight = 0;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) chartsHeight = w->chartView(i)->geometry().bottom() + 1;
  const int title = image.height() - (chartsHeight - w->chartView(0)->geometry().top());
  EXPECT_GE(title, 2 * trends::TrendsWindow::kTitleHeight - 10) << "two lines at least";
  // The last line reaches below the first: text in the title's lower half too.
  int dark = 0;
  for (int x = 0; x < image.width(); ++x)
    for (int y = title / 2; y < title; ++y) dark += qGray(image.pixel(x, y)) < 100;
  EXPECT_GT(dark, 100);
}

// "Points…": the points a sequence took, against each other, with the
// least-squares line of each run; a second run's points laid over.
TEST_F(RunWindowTest, thePointsOfTwoRunsOnOneCurve) {
  auto withPoints = [&](const QString& path, double slope) {
    std::string text = writeRun(path, 30);
    for (int v : {6, 12, 18, 24}) {
      results::Point p;
      p.label = "V=" + std::to_string(v);
      p.mode = "voltage";
      p.voltageSet = v;
      p.values = {{"speed", slope * v, 0.1, 50}, {"battery_current", 1 + 0.2 * slope * v, 0.05, 50},
                  {"battery_voltage", 36, 0, 50}};
      text += monitor::csvRow(monitor::LineMonitor::eventSample("point", results::pointNote(p), kStart + v * 1'000'000LL),
                              kStart, kUtcOffset);
    }
    std::ofstream(QFile::encodeName(path).toStdString(), std::ios::binary) << text;
  };
  const QString a = dir_.filePath("moteur_a.csv"), b = dir_.filePath("moteur_b.csv");
  withPoints(a, 1.1);
  withPoints(b, 0.9);
  auto plain = open(path_);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->findChild<QPushButton*>("pointsButton")->isEnabled()) << "no points in this run";
  auto w = open(a);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->run().points.size(), 4u);
  EXPECT_TRUE(w->findChild<QPushButton*>("pointsButton")->isEnabled());
  auto names = [](runs::PointsWindow* p) {
    QStringList n;
    for (QAbstractSeries* s : p->view()->chart()->series())
      if (!s->property("errorBar").toBool()) n << s->name();
    return n;
  };
  // The bars (±σ) about the points: each one's lowest and highest y, by its x.
  auto bars = [](runs::PointsWindow* p) {
    std::vector<std::pair<double, std::pair<double, double>>> out;
    for (QAbstractSeries* s : p->view()->chart()->series()) {
      if (!s->property("errorBar").toBool()) continue;
      const QList<QPointF> pts = static_cast<QLineSeries*>(s)->points();
      double lo = INFINITY, hi = -INFINITY;
      for (const QPointF& q : pts) {
        lo = std::min(lo, q.y());
        hi = std::max(hi, q.y());
      }
      out.push_back({pts[2].x(), {lo, hi}});
    }
    return out;
  };
  runs::PointsWindow* points = w->openPoints();
  EXPECT_EQ(names(points), (QStringList{"A (4 points)", "A : droite"}));
  EXPECT_EQ(points->fitsText(),
            QString::fromUtf8("A : pente 1.100 km/h par V, ordonn\u00e9e \u00e0 l'origine 0.000 km/h, R\u00b2 = 1.0000"));
  // Ticks at round values: 5, 10 … 25 V for setpoints of 6 to 24 V.
  auto* xAxis = static_cast<QValueAxis*>(points->view()->chart()->axes(Qt::Horizontal).first());
  EXPECT_EQ(xAxis->tickInterval(), 5);
  EXPECT_EQ(xAxis->tickAnchor(), 5);
  // Speed against the voltage set: a bar of ±0.1 km/h about each speed, none across the setpoint.
  const auto speedBars = bars(points);
  ASSERT_EQ(speedBars.size(), 4u);
  for (const auto& [x, range] : speedBars) {
    EXPECT_NEAR(range.first, 1.1 * x - 0.1, 1e-9) << x;
    EXPECT_NEAR(range.second, 1.1 * x + 0.1, 1e-9) << x;
  }
  points->setPair(runs::PointsWindow::Pair::CurrentSpeed);
  EXPECT_TRUE(points->fitsText().startsWith(QString::fromUtf8("A : pente 0.200 A par km/h, ordonn\u00e9e \u00e0 l'origine 1.000 A")))
      << points->fitsText().toStdString();
  EXPECT_EQ(bars(points).size(), 8u) << "the current's spread and the speed's, across";
  // Asked again: the same window, raised; an overlay laid over shows in it.
  EXPECT_EQ(w->openPoints(), points);
  EXPECT_EQ(w->findChildren<QWidget*>("PointsWindow").size(), 1);
  ASSERT_EQ(w->overlayFile(b), "");
  points->setPair(runs::PointsWindow::Pair::SpeedVoltage);  // the pair chosen stays; back to the first
  const QStringList both = names(points);
  ASSERT_EQ(both.size(), 4);
  EXPECT_EQ(both[2], "B (4 points)");
  EXPECT_EQ(both[3], "B : droite");
  EXPECT_EQ(points->fitsText().split('\n').size(), 2);
  EXPECT_TRUE(points->fitsText().split('\n')[1].startsWith("B : pente 0.900 km/h par V")) << points->fitsText().toStdString();
  EXPECT_EQ(points->view()->chart()->title(), "A : moteur_a.csv    B : moteur_b.csv");
  // Taken away: A alone again; closed, the next one is new.
  w->findChild<QPushButton*>("removeOverlay")->click();
  EXPECT_EQ(names(points).size(), 2);
  points->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  runs::PointsWindow* again = w->openPoints();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(w->findChildren<QWidget*>("PointsWindow").size(), 1);
  EXPECT_EQ(names(again).size(), 2);
}

}  // namespace
