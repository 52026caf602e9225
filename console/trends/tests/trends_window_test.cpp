// The plots window on its own, offscreen: curves drawn where their values
// put them, scales, pause and history, event labels, cursors and their
// table, the legend and the scales' lock, the place and size remembered.

#include <QApplication>
#include <QClipboard>
#include <QGraphicsSimpleTextItem>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QWheelEvent>
#include <QMenu>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <gtest/gtest.h>

#include <cmath>

#include "image_checks.h"
#include "line_monitor.h"
#include "chart_mouse.h"
#include "cursor_table.h"
#include "event_markers.h"
#include "trends_window.h"

namespace {

using testsupport::colourNear;

// Shows `w` at 1000 × 760 with its clock stopped at `nowUs`, drawn.
void showAt(trends::TrendsWindow& w, std::int64_t nowUs) {
  w.now = [nowUs] { return nowUs; };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
}

TEST(TrendsWindow, rangesStartAtTheInstrumentsScalesAndWidenWhenAValueLeavesThem) {
  trends::TrendModel model(60, 100);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  // 40 V stands at the top of its chart's plot and 32 V at the bottom ...
  const double top = w.positionOf(trends::Series::BatteryVoltage, -1, 40).y();
  const double bottom = w.positionOf(trends::Series::BatteryVoltage, -1, 32).y();
  EXPECT_LT(top, bottom);
  // ... until 45 V comes: the scale widens, 40 V moves down.
  model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 45, 19'500'000), 70);
  w.redraw();
  EXPECT_GT(w.positionOf(trends::Series::BatteryVoltage, -1, 40).y(), top);
  EXPECT_EQ(w.positionOf(trends::Series::BatteryVoltage, -1, 32).y(), bottom);  // the other end stays
}

// Redrawing with the ranges unchanged lays no axis out again (their labels
// are laid out as rich text: the plots' largest cost when redone each time).
TEST(TrendsWindow, redrawsLeaveUnchangedAxesAlone) {
  trends::TrendModel model(60, 100);
  std::int64_t now = 20'000'000;
  for (int i = 0; i < 500; ++i) model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 15'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [&] { return now; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i)
    for (QAbstractAxis* a : w.chartView(i)->chart()->axes()) {
      auto* v = static_cast<QValueAxis*>(a);
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::rangeChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::tickIntervalChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::tickAnchorChanged));
      spies.push_back(std::make_unique<QSignalSpy>(v, &QValueAxis::labelFormatChanged));
    }
  for (int i = 0; i < 5; ++i) {
    now += 100'000;  // the curves move; the axes, relative to now, do not
    w.redraw();
  }
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
}

TEST(TrendsWindow, pausedTheHistoryCanBeScrolledBack) {
  trends::TrendModel model(120, 100);
  for (int i = 0; i < 9000; ++i)  // 90 s of a rising current: 0 A, then 1 A more every 4 s
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'Q', 0, static_cast<std::uint8_t>(i / 400), i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 90'000'000LL; };
  w.setSpan(10);
  auto* current = static_cast<QLineSeries*>(w.chartView(1)->chart()->series().at(1));
  ASSERT_EQ(current->name(), "Courant batterie");
  EXPECT_EQ(current->points().back().y(), 22);  // now
  w.setPaused(true);
  auto* bar = w.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->value(), 0);
  // Back until the view starts at the first sample, in tenths of a second:
  // 90 s kept, a 10 s view.
  EXPECT_EQ(bar->minimum(), -800);
  bar->setValue(-800);  // 80 s back: the view ends at 10 s
  EXPECT_EQ(current->points().back().y(), 2);
  EXPECT_NEAR(current->points().front().y(), 0, 0);  // and starts at 0 s
  // The time axis says how long before the pause: -90 s to -80 s, not -10 to 0.
  auto* time = static_cast<QValueAxis*>(w.chartView(1)->chart()->axes(Qt::Horizontal).first());
  EXPECT_NEAR(time->min(), -90, 0.01);
  EXPECT_NEAR(time->max(), -80, 0.01);
  EXPECT_NEAR(current->points().back().x(), -80, 0.2);
  w.setPaused(false);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(current->points().back().y(), 22);
}

// Many marks close together (an advance sweep) and two at one time: their
// labels never overlap nor pass the plot's edges; what cannot be shown is
// counted, and each label's whole text is in its tooltip.
TEST(TrendsWindow, eventLabelsNeverOverlap) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 60; ++i)
    model.add(monitor::LineMonitor::eventSample("mark", "avance " + std::to_string(i - 30) + " deg", 1'000'000 + i * 500'000LL), 70);
  model.add(monitor::LineMonitor::eventSample("port_opened", "/dev/pts/3", 1'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("mark", "fin de l'essai, tout est revenu au repos", 30'900'000), 70);
  trends::TrendsWindow w(model);
  ASSERT_NO_FATAL_FAILURE(showAt(w, 31'000'000LL));
  const QChart* c = w.chartView(0)->chart();
  std::vector<QRectF> boxes;
  QStringList tips;
  for (const QGraphicsItem* item : c->childItems()) {
    const auto* text = dynamic_cast<const QGraphicsSimpleTextItem*>(item);
    if (!text || !text->isVisible() || text->zValue() != 11) continue;
    if (text->text().startsWith('+')) {  // "+N repères": the hidden ones, listed in its tooltip
      EXPECT_EQ(text->text(), QStringLiteral("+%1 %2").arg(w.hiddenLabels()).arg(w.hiddenLabels() == 1 ? QString::fromUtf8("rep\u00e8re") : QString::fromUtf8("rep\u00e8res")));
      EXPECT_TRUE(text->toolTip().contains("avance")) << text->toolTip().toStdString();
      continue;
    }
    boxes.push_back(text->sceneBoundingRect());
    tips << text->toolTip();
  }
  ASSERT_GT(boxes.size(), 10u);
  EXPECT_GT(w.hiddenLabels(), 0);
  QStringList events;
  for (const trends::TrendEvent& e : model.events()) events << QString::fromStdString(e.label);
  for (const QString& tip : tips) EXPECT_TRUE(events.contains(tip)) << "a label's tooltip is its whole text: " << tip.toStdString();
  const QRectF area = c->plotArea();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_GE(boxes[i].left(), area.left() - 0.5);
    EXPECT_LE(boxes[i].right(), area.right() + 0.5) << tips[static_cast<int>(i)].toStdString();
    for (std::size_t k = 0; k < i; ++k)
      EXPECT_FALSE(boxes[i].adjusted(0.5, 0.5, -0.5, -0.5).intersects(boxes[k]))
          << tips[static_cast<int>(i)].toStdString() << " / " << tips[static_cast<int>(k)].toStdString();
  }
}

// A cursor is a line through every chart at its instant; Shift+click puts a
// second, and the table gives the differences; live, a cursor follows its
// instant and goes once it has scrolled out of the view.
TEST(TrendsWindow, cursorsAreLinesThroughEveryChartWithTheirDifferences) {
  trends::TrendModel model(120, 100);
  for (int i = 0; i < 6000; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, static_cast<std::uint8_t>(i < 3000 ? 30 : 36),
                                   i * 10'000LL), 70);
  std::int64_t now = 60'000'000;
  trends::TrendsWindow w(model);
  w.now = [&now] { return now; };
  w.setSpan(60);
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  QChartView* view = w.chartView(1);
  auto pointAt = [&](double secondsFromNow) {
    return view->mapFromScene(view->chart()->mapToPosition(QPointF(secondsFromNow, 33), view->chart()->series().at(0)));
  };
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(-45));  // at 15 s: 30 V
  ASSERT_TRUE(w.cursorTime(0));
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 15, 0.2);
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
    const std::vector<double> xs = w.cursorLinesX(i);
    ASSERT_EQ(xs.size(), 1u) << i;
    const QChart* c = w.chartView(i)->chart();
    EXPECT_NEAR(xs[0], c->plotArea().left() + c->plotArea().width() * 15.0 / 60.0, 2.0) << i;
  }
  const int volts = 2 + static_cast<int>(trends::Series::BatteryVoltage);
  EXPECT_EQ(w.cursorText(volts, 1), "30.00 V");
  // The click put it: the pointer moving on leaves it there, with a line of
  // its own, and the table keeps the cursor's values.
  QTest::mouseMove(view->viewport(), pointAt(-10));
  ASSERT_TRUE(w.hoverTime());
  EXPECT_NEAR(*w.hoverTime() / 1e6, 50, 0.2);
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 15, 0.2);
  EXPECT_EQ(w.cursorLinesX(0).size(), 1u);  // the cursors' lines; the pointer's is not one
  EXPECT_EQ(w.cursorText(volts, 1), "30.00 V");
  const int chartWidth = w.chartView(0)->width();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointAt(-15));  // at 45 s: 36 V
  ASSERT_TRUE(w.cursorTime(1));
  EXPECT_EQ(w.cursorLinesX(0).size(), 2u);
  EXPECT_EQ(w.cursorTable()->columnCount(), 3);
  EXPECT_EQ(w.chartView(0)->width(), chartWidth);  // the table's room was kept: the charts stay put
  EXPECT_EQ(w.cursorTable()->horizontalHeaderItem(2)->text(), QString::fromUtf8("\u0394 2\u22121"));
  EXPECT_EQ(w.cursorText(volts, 2), "+6.00 V");
  EXPECT_TRUE(w.cursorText(1, 2).startsWith("+30.0")) << w.cursorText(1, 2).toStdString();
  EXPECT_TRUE(w.cursorText(0, 2).startsWith("+00:00:30.0")) << w.cursorText(0, 2).toStdString();  // a time between
  // A difference of nothing is "0.00", never "-0.00"; Ctrl+C copies the table.
  w.placeCursor(*w.cursorTime(0) + 100'000, 1);
  EXPECT_EQ(w.cursorText(volts, 2), "0.00 V");
  QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
  const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_GE(copied.size(), 3 + trends::kSeriesCount);
  EXPECT_EQ(copied[0], QString::fromUtf8("\t1\t\u0394 2\u22121"));
  EXPECT_EQ(copied[1 + volts], "Tension batterie\t30.00 V\t0.00 V");
  w.placeCursor(45'000'000, 1);
  // Twenty seconds later the first instant has left the 1 min view: it goes,
  // the second stays where it was and is now the only one.
  now = 80'000'000;
  w.redraw();
  ASSERT_TRUE(w.cursorTime(0));
  EXPECT_FALSE(w.cursorTime(1));
  EXPECT_NEAR(*w.cursorTime(0) / 1e6, 45, 0.2);
  EXPECT_EQ(w.cursorTable()->columnCount(), 3);
  EXPECT_TRUE(w.cursorTable()->horizontalHeaderItem(2)->text().isEmpty());
  EXPECT_EQ(w.cursorText(volts, 1), "36.00 V");
  const QChart* c = w.chartView(0)->chart();
  ASSERT_EQ(w.cursorLinesX(0).size(), 1u);
  EXPECT_NEAR(w.cursorLinesX(0)[0], c->plotArea().left() + c->plotArea().width() * 25.0 / 60.0, 2.0);
  now = 200'000'000;  // gone too: the table says nothing
  w.redraw();
  EXPECT_FALSE(w.cursorTime(0));
  EXPECT_TRUE(w.cursorLinesX(0).empty());
  EXPECT_TRUE(w.cursorText(volts, 1).isEmpty());
}

// A trip's line is red and thicker than a mark's or a port's, its label red
// and bold; every label stands on a ground of its own over the lines, so
// that no line crosses its text.
TEST(TrendsWindow, aTripStandsOutAndNoLineCrossesALabel) {
  trends::TrendModel model(60, 100);
  model.add(monitor::LineMonitor::eventSample("mark", "rampe 0 -> 24 V, longue description du palier", 10'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("port_opened", "/dev/pts/3", 11'000'000), 70);
  model.add(monitor::LineMonitor::eventSample("safety_trip", "battery_current>20 for 0 ms", 12'000'000), 70);
  trends::TrendsWindow w(model);
  ASSERT_NO_FATAL_FAILURE(showAt(w, 30'000'000LL));
  const QChart* c = w.chartView(1)->chart();
  std::map<int, QPen> lines;  // by kind, from a chart without labels
  for (const QGraphicsItem* item : c->childItems())
    if (const auto* line = dynamic_cast<const QGraphicsLineItem*>(item); line && line->zValue() == 10) {
      const int kind = static_cast<int>(std::find_if(model.events().begin(), model.events().end(), [&](const trends::TrendEvent& e) {
                                          return QString::fromStdString(e.label) == line->toolTip();
                                        })->kind);
      lines[kind] = line->pen();
    }
  ASSERT_EQ(lines.size(), 3u);
  const QPen trip = lines[static_cast<int>(trends::TrendEvent::Kind::Trip)];
  const QPen mark = lines[static_cast<int>(trends::TrendEvent::Kind::Mark)];
  const QPen port = lines[static_cast<int>(trends::TrendEvent::Kind::Port)];
  EXPECT_GT(trip.color().red(), 2 * trip.color().green());
  EXPECT_GT(trip.width(), mark.width());
  EXPECT_EQ(mark.color().red(), mark.color().green());  // grey
  EXPECT_NE(port.style(), mark.style());
  // Over the first chart, where the labels stand: no line crosses a label's
  // text, and a line goes on under and above it.
  const QChart* first = w.chartView(0)->chart();
  std::vector<const QGraphicsSimpleTextItem*> texts;
  std::vector<const QGraphicsLineItem*> marks;
  for (const QGraphicsItem* item : first->childItems()) {
    if (const auto* text = dynamic_cast<const QGraphicsSimpleTextItem*>(item); text && text->zValue() == 11) texts.push_back(text);
    if (const auto* line = dynamic_cast<const QGraphicsLineItem*>(item); line && line->zValue() == 10) marks.push_back(line);
  }
  ASSERT_EQ(texts.size(), 3u);
  int crossedBy = 0;  // labels that stand where some line passes
  for (const QGraphicsSimpleTextItem* text : texts) {
    const QRectF box = text->mapRectToParent(text->boundingRect());
    bool under = false;
    for (const QGraphicsLineItem* line : marks) {
      const QRectF span = QRectF(line->line().p1(), line->line().p2()).normalized().adjusted(-0.5, 0, 0.5, 0);
      EXPECT_FALSE(span.intersects(box)) << "a line crosses " << text->toolTip().toStdString();
      under = under || (line->line().x1() >= box.left() && line->line().x1() <= box.right());
    }
    crossedBy += under;
    if (text->toolTip().startsWith(QString::fromUtf8("Arr\u00eat")) || text->toolTip().contains("Courant")) {
      EXPECT_TRUE(text->font().bold()) << text->toolTip().toStdString();
      EXPECT_GT(text->brush().color().red(), 2 * text->brush().color().green());
    }
  }
  EXPECT_GT(crossedBy, 0) << "the long mark's label stands over the port's and the trip's lines";
  const QRectF area = first->plotArea();
  double lowest = area.top();
  for (const QGraphicsLineItem* line : marks) lowest = std::max(lowest, std::max(line->line().y1(), line->line().y2()));
  EXPECT_NEAR(lowest, area.bottom(), 0.5);  // the lines still reach the chart's foot
}

TEST(TrendsWindow, itsSizeAndPlaceAreRemembered) {
  trends::TrendModel model(10, 10);
  {
    trends::TrendsWindow w(model);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(1100, 700);
    w.hide();
  }
  trends::TrendsWindow again(model);
  EXPECT_EQ(again.size(), QSize(1100, 700));
}

}  // namespace

namespace {

// After the window is resized (taller, back, wider, maximised), every chart's
// plot keeps its margins in the chart's new size, and a known value is drawn
// where its axis puts it.
TEST(TrendsWindow, aResizedWindowDrawsTheCurvesOnTheirAxes) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 500; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 15'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(50);
  auto margins = [&](int i) {
    const QChart* c = w.chartView(i)->chart();
    const QRectF a = c->plotArea();
    return std::array<double, 4>{a.left(), a.top(), c->size().width() - a.right(), c->size().height() - a.bottom()};
  };
  std::array<std::array<double, 4>, 4> before;
  for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) before[static_cast<std::size_t>(i)] = margins(i);
  for (QSize size : {QSize(1000, 1000), QSize(1000, 760), QSize(1600, 760), QSize(700, 500)}) {
    w.resize(size);
    QTest::qWait(50);
    w.redraw();
    for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
      const auto m = margins(i);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(m[static_cast<std::size_t>(k)], before[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], 1.0)
          << "chart " << i << " at " << size.width() << "x" << size.height();
      EXPECT_EQ(w.chartView(i)->chart()->size().toSize(), w.chartView(i)->viewport()->size());
    }
    const QImage img = w.grab().toImage();
    EXPECT_TRUE(colourNear(img, w.positionOf(trends::Series::BatteryVoltage, -2.5, 36), w.colourOf(trends::Series::BatteryVoltage)))
        << size.width() << "x" << size.height();
    // Each legend stands centred over its chart, wherever it was before.
    for (int i = 0; i < trends::TrendsWindow::kCharts; ++i) {
      const QChart* c = w.chartView(i)->chart();
      QRectF drawn;
      std::function<void(const QGraphicsItem*)> gather = [&](const QGraphicsItem* item) {
        for (const QGraphicsItem* child : item->childItems()) {
          if (!child->isVisible()) continue;
          if (child->childItems().isEmpty()) drawn |= child->sceneBoundingRect();
          else gather(child);
        }
      };
      gather(c->legend());
      ASSERT_FALSE(drawn.isEmpty());
      EXPECT_NEAR(drawn.center().x(), c->plotArea().center().x(), 40) << "legend " << i << " at " << size.width();
      EXPECT_GE(drawn.left(), 0) << i;
      EXPECT_LE(drawn.right(), c->size().width()) << i;
    }
  }
}

}  // namespace

namespace {

// A silence of more than a second breaks the curve: no ramp across the gap.
// Ticks on a 10 s span fall on whole seconds; the cursor's table says every
// value with the clock time and the seconds.
TEST(TrendsWindow, aSilenceBreaksTheCurveTicksAreWholeAndTheCursorSaysEveryValue) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 300; ++i)  // 3 s of 36 V, then 6 s of nothing, then 3 s of 30 V
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 8'000'000 + i * 10'000LL), 70);
  for (int i = 0; i < 300; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 30, 17'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.setSpan(60);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const auto pieces = w.drawnPieces(trends::Series::BatteryVoltage);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].back().y(), 36);
  EXPECT_EQ(pieces[1].front().y(), 30);
  EXPECT_GT(pieces[1].front().x() - pieces[0].back().x(), 5.0);
  // Nothing drawn in the middle of the silence.
  const QImage img = w.grab().toImage();
  EXPECT_FALSE(colourNear(img, w.positionOf(trends::Series::BatteryVoltage, -6.5, 33), w.colourOf(trends::Series::BatteryVoltage), 3, 30));
  w.setSpan(10);
  auto* time = static_cast<QValueAxis*>(w.chartView(0)->chart()->axes(Qt::Horizontal).first());
  EXPECT_EQ(time->tickInterval(), 2.0);
  EXPECT_EQ(std::fmod(time->tickAnchor(), 2.0), 0.0);
  // The cursor: a click on the voltage chart, 1 s before now.
  QTest::qWait(50);  // the charts laid out for the new span
  QChartView* view = w.chartView(1);
  const QPointF at = view->mapFromScene(view->chart()->mapToPosition(QPointF(-1, 34), view->chart()->series().at(0)));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.toPoint());
  EXPECT_EQ(w.cursorText(2 + static_cast<int>(trends::Series::BatteryVoltage), 1), "30.00 V");
  // To the pixel: a column is about 16 ms at this span.
  EXPECT_NEAR(w.cursorText(1, 1).section(' ', 0, 0).toDouble(), -1.0, 0.05) << w.cursorText(1, 1).toStdString();
  EXPECT_EQ(w.cursorText(0, 1).size(), 12);  // HH:MM:SS.zzz
  // Clock time under the charts when asked: whole clock seconds, 2 s apart.
  w.setClockLabels(true);
  const QStringList labels = w.timeLabels();
  ASSERT_GE(labels.size(), 4);
  for (int i = 1; i < labels.size(); ++i)
    EXPECT_EQ(QTime::fromString(labels[i - 1], "HH:mm:ss").secsTo(QTime::fromString(labels[i], "HH:mm:ss")), 2)
        << labels.join(' ').toStdString();
  EXPECT_FALSE(static_cast<QValueAxis*>(w.chartView(3)->chart()->axes(Qt::Horizontal).first())->labelsVisible());
  w.setClockLabels(false);
  EXPECT_TRUE(w.timeLabels().isEmpty());
}

}  // namespace

namespace {

QLegendMarker* legendEntry(trends::TrendsWindow& w, int chart, const QString& name) {
  for (QLegendMarker* m : w.chartView(chart)->chart()->legend()->markers())
    if (m->label() == name) return m;
  return nullptr;
}

QAction* menuAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// A click on a legend entry hides that quantity's curves, both runs', and
// leaves the entry greyed where it was; a second click brings them back.
// A chart's scales held from its right-click menu no longer widen.
TEST(TrendsWindow, aLegendEntryHidesItsCurvesAndALockedScaleStaysPut) {
  trends::TrendModel model(60, 100), other(60, 100);
  for (int i = 0; i < 500; ++i) {
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 15'000'000 + i * 10'000LL), 70);
    other.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 34, 15'000'000 + i * 10'000LL), 70);
  }
  trends::TrendsWindow w(model);
  w.now = [] { return 20'000'000LL; };
  w.setOverlay(&other, 0, QStringLiteral("B"));
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const auto voltage = trends::Series::BatteryVoltage;
  const QPointF at = w.positionOf(voltage, -2.5, 36);
  ASSERT_TRUE(colourNear(w.grab().toImage(), at, w.colourOf(voltage)));

  QLegendMarker* entry = legendEntry(w, 1, QStringLiteral("Tension batterie"));
  ASSERT_NE(entry, nullptr);
  emit entry->clicked();
  EXPECT_FALSE(w.curveShown(voltage));
  EXPECT_FALSE(colourNear(w.grab().toImage(), at, w.colourOf(voltage)));
  for (QAbstractSeries* s : w.chartView(1)->chart()->series())
    if (s->name().startsWith(QStringLiteral("Tension batterie"))) {
      EXPECT_FALSE(s->isVisible()) << s->name().toStdString();
    }
  entry = legendEntry(w, 1, QStringLiteral("Tension batterie"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isVisible());  // still there to be clicked again
  // The current on the same chart is untouched.
  EXPECT_TRUE(w.curveShown(trends::Series::BatteryCurrent));
  emit entry->clicked();
  EXPECT_TRUE(w.curveShown(voltage));
  EXPECT_TRUE(colourNear(w.grab().toImage(), at, w.colourOf(voltage)));
  // Taking the overlay away and laying it again keeps the entries clickable.
  w.setOverlay(nullptr, 0, QString());
  w.setOverlay(&other, 0, QStringLiteral("B"));
  emit legendEntry(w, 1, QStringLiteral("Tension batterie"))->clicked();
  EXPECT_FALSE(w.curveShown(voltage));
  w.setCurveShown(voltage, true);

  // The lock, from the chart's menu; a right-click opens it and puts no cursor.
  QTest::mousePress(w.chartView(1)->viewport(), Qt::RightButton, {}, w.chartView(1)->viewport()->rect().center());
  QTest::mouseRelease(w.chartView(1)->viewport(), Qt::RightButton, {}, w.chartView(1)->viewport()->rect().center());
  EXPECT_FALSE(w.cursorTime(0));
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* popup = qobject_cast<QMenu*>(top); popup && popup->isVisible()) popup->close();
  QMenu* menu = w.chartMenu(1);
  QAction* lock = menuAction(menu, QStringLiteral("Figer l'\u00e9chelle verticale"));
  ASSERT_NE(lock, nullptr);
  lock->trigger();
  EXPECT_TRUE(w.scaleLocked(1));
  for (QAbstractAxis* a : w.chartView(1)->chart()->axes(Qt::Vertical))
    EXPECT_TRUE(a->titleText().endsWith(QStringLiteral(" (fig\u00e9e)"))) << a->titleText().toStdString();
  const double y40 = w.positionOf(voltage, -1, 40).y();
  model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 45, 19'500'000), 70);
  w.redraw();
  EXPECT_EQ(w.positionOf(voltage, -1, 40).y(), y40);
  delete menu;
  menu = w.chartMenu(1);
  lock = menuAction(menu, QStringLiteral("Figer l'\u00e9chelle verticale"));
  EXPECT_TRUE(lock->isChecked());
  lock->trigger();  // free again: the scale takes in 45 V
  w.redraw();
  EXPECT_GT(w.positionOf(voltage, -1, 40).y(), y40);
  for (QAbstractAxis* a : w.chartView(1)->chart()->axes(Qt::Vertical))
    EXPECT_FALSE(a->titleText().contains(QStringLiteral("fig"))) << a->titleText().toStdString();
  // The menu also shows and hides the chart's curves.
  delete menu;
  menu = w.chartMenu(1);
  QAction* current = menuAction(menu, QStringLiteral("Courant batterie"));
  ASSERT_NE(current, nullptr);
  current->trigger();
  EXPECT_FALSE(w.curveShown(trends::Series::BatteryCurrent));
  delete menu;
}

// A run of two seconds, in clock time: ticks at tenths of a second apart,
// each label saying its tenth.
TEST(TrendsWindow, aShortRunHasClockTicksUnderASecond) {
  trends::TrendModel model{trends::TrendBuffer::Unbounded{}};
  for (int i = 0; i <= 200; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 1'000'000 + i * 10'000LL), 70);
  trends::TrendsWindow w(model, nullptr, trends::TrendsWindow::Kind::Recorded);
  w.setClockOrigin(QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0)).toMSecsSinceEpoch() * 1000);
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.redraw();
  const QStringList labels = w.timeLabels();
  ASSERT_GE(labels.size(), 4) << labels.join(' ').toStdString();
  const auto msOf = [](const QString& l) {
    return QTime::fromString(l.left(8), QStringLiteral("HH:mm:ss")).msecsSinceStartOfDay() + l.mid(9).toInt() * 100;
  };
  const int step = msOf(labels[1]) - msOf(labels[0]);
  EXPECT_TRUE(step == 200 || step == 500) << labels.join(' ').toStdString();
  for (int i = 1; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i].size(), 10) << labels[i].toStdString();  // HH:mm:ss.t
    EXPECT_EQ(msOf(labels[i]) - msOf(labels[i - 1]), step) << labels.join(' ').toStdString();
  }
  EXPECT_GE(msOf(labels.front()), QTime(10, 0, 1).msecsSinceStartOfDay());
  EXPECT_LE(msOf(labels.back()), QTime(10, 0, 3).msecsSinceStartOfDay());
}

// A recorded run names in its legends only what it holds (here the battery's
// voltage alone); the live plots name every curve before the first frame.
TEST(TrendsWindow, aRecordedRunNamesOnlyTheCurvesItHolds) {
  trends::TrendModel model{trends::TrendBuffer::Unbounded{}};
  for (int i = 0; i <= 50; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 36, 1'000'000 + i * 10'000LL), 70);
  trends::TrendModel nothing(60, 100);
  for (const auto kind : {trends::TrendsWindow::Kind::Recorded, trends::TrendsWindow::Kind::Live}) {
    const bool recorded = kind == trends::TrendsWindow::Kind::Recorded;
    trends::TrendsWindow w(recorded ? model : nothing, nullptr, kind);
    w.resize(1000, 760);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto shown = [&](int chart, const char* name) {
      QLegendMarker* m = legendEntry(w, chart, QString::fromUtf8(name));
      return m && m->isVisible();
    };
    EXPECT_TRUE(shown(1, "Tension batterie") || !recorded);
    EXPECT_EQ(shown(1, "Courant batterie"), !recorded);
    EXPECT_EQ(shown(3, "Avance envoy\u00e9e"), !recorded);
    EXPECT_EQ(shown(0, "Vitesse"), !recorded);
  }
}

}  // namespace

namespace {

// Pixels of exactly `colour` in an image.
int pixelsOf(const QImage& img, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF);
  return n;
}

// An image at the size asked: its pixels exactly, its title and curves laid
// out again for it (an A4 at 300 dpi says so), the window as it was after.
TEST(TrendsWindow, anImageIsExportedAtTheSizeAskedAndTheWindowStaysAsItWas) {
  trends::TrendModel model(60, 100);
  for (int i = 0; i < 3000; ++i)
    model.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, static_cast<std::uint8_t>(34 + (i / 500) % 3), i * 10'000LL), 70);
  trends::TrendsWindow w(model);
  w.now = [] { return 30'000'000LL; };
  w.exportTitle = [] { return QStringLiteral("Essai de taille"); };
  w.resize(1000, 760);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(30);
  w.redraw();
  const auto voltage = trends::Series::BatteryVoltage;
  const QPointF before = w.positionOf(voltage, -2.5, 36);
  const QRectF plotBefore = w.chartView(1)->chart()->plotArea();
  QTemporaryDir dir;
  const struct {
    trends::TrendsWindow::ExportSize size;
    QSize pixels;
  } cases[] = {
      {{}, QSize()},  // the window's: the charts' width
      {{QSize(1600, 1000), 1}, QSize(1600, 1000)},
      {*trends::TrendsWindow::exportSizeNamed("a4"), QSize(3508, 2480)},
  };
  int previousCurve = 0;
  for (const auto& c : cases) {
    const QString png = dir.filePath(QStringLiteral("%1.png").arg(c.pixels.width()));
    QString why;
    ASSERT_TRUE(w.exportImage(png, &why, c.size)) << why.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    if (c.pixels.isValid()) {
      EXPECT_EQ(image.size(), c.pixels);
    } else {
      EXPECT_EQ(image.width(), w.chartView(0)->width());
    }
    // The curve drawn across the wider image: more of its colour each time.
    const int curve = pixelsOf(image, w.colourOf(voltage));
    EXPECT_GT(curve, previousCurve) << c.pixels.width();
    previousCurve = curve;
    // The window's own charts are back where they were.
    EXPECT_EQ(w.positionOf(voltage, -2.5, 36), before);
    EXPECT_EQ(w.chartView(1)->chart()->plotArea(), plotBefore);
  }
  EXPECT_NEAR(QImage(dir.filePath("3508.png")).dotsPerMeterX() * 0.0254, 300, 1);
  // An SVG at 1600 × 1000 says so.
  const QString svg = dir.filePath("grand.svg");
  ASSERT_TRUE(w.exportImage(svg, nullptr, {QSize(1600, 1000), 1}));
  QFile f(svg);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("viewBox=\"0 0 1600 1000\"")) << text.left(400).toStdString();
}

TEST(TrendsWindow, anExportSizeIsNamedAsWidthByHeightOrA4) {
  using Size = trends::TrendsWindow::ExportSize;
  EXPECT_EQ(trends::TrendsWindow::exportSizeNamed("1600x1000").value_or(Size{}).pixels, QSize(1600, 1000));
  EXPECT_EQ(trends::TrendsWindow::exportSizeNamed("A4").value_or(Size{}).pixels, QSize(3508, 2480));
  EXPECT_EQ(trends::TrendsWindow::exportSizeNamed("100x100").value_or(Size{}).pixels, QSize(100, 100));
  for (const char* bad : {"", "1600", "x", "1600x", "99x100", "100x10001", "-5x100", "800x600x2", "a5", "1e3x800"})
    EXPECT_FALSE(trends::TrendsWindow::exportSizeNamed(bad)) << bad;
}

}  // namespace

namespace {

// The cursor table on its own: values at the first cursor, the differences
// at a second, one or two runs, its width fixed whatever it says.
TEST(CursorTable, saysTheValuesAndTheDifferencesInColumnsThatKeepTheirWidth) {
  trends::TrendModel a(60, 100), b(60, 100);
  for (int i = 0; i < 100; ++i) {
    a.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, static_cast<std::uint8_t>(i < 50 ? 36 : 30), i * 40'000LL), 70);
    b.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 33, i * 40'000LL), 70);
  }
  trends::CursorTable table;
  const int voltage = 2 + static_cast<int>(trends::Series::BatteryVoltage);
  const int width = table.width();
  table.fill({{&a, 0}}, std::nullopt, std::nullopt, QString(), 0);
  for (int r = 0; r < table.rowCount(); ++r) EXPECT_TRUE(table.cell(r, 1).isEmpty()) << r;
  table.fill({{&a, 0}}, 1'000'000, std::nullopt, QStringLiteral("10:00:01.000"), 1.0);
  EXPECT_EQ(table.cell(voltage, 1), "36.00 V");
  EXPECT_EQ(table.cell(0, 1), "10:00:01.000");
  EXPECT_EQ(table.cell(1, 1), "1.00 s");
  EXPECT_EQ(table.cell(voltage, 2), "");  // no second cursor: no difference
  table.fill({{&a, 0}}, 1'000'000, 3'000'000, QStringLiteral("10:00:01.000"), 1.0);
  EXPECT_EQ(table.cell(voltage, 2), "-6.00 V");
  EXPECT_EQ(table.cell(0, 2), "+00:00:02.000");
  EXPECT_EQ(table.cell(1, 2), "+2.000 s");
  EXPECT_EQ(table.horizontalHeaderItem(2)->text(), QString::fromUtf8("\u0394 2\u22121"));
  EXPECT_EQ(table.width(), width) << "the difference column's room was kept";
  table.fill({{&a, 0}}, 3'000'000, 2'500'000, QStringLiteral("10:00:03.000"), 3.0);
  EXPECT_EQ(table.cell(voltage, 2), "0.00 V");  // never "-0.00"
  EXPECT_EQ(table.cell(0, 2), QString::fromUtf8("\u221200:00:00.500"));
  // Copied as text: a head line, then a line a row, tabs between columns.
  const QStringList lines = table.text().split('\n');
  EXPECT_EQ(lines[0], QString::fromUtf8("\t1\t\u0394 2\u22121"));
  EXPECT_EQ(lines[1 + voltage], "Tension batterie\t30.00 V\t0.00 V");
  // A run laid over, two seconds later: its own column, the differences A's.
  table.layOut(true, QStringLiteral("essai.csv"), QStringLiteral("apres.csv"));
  EXPECT_EQ(table.columnCount(), 4);
  EXPECT_EQ(table.horizontalHeaderItem(2)->toolTip(), "apres.csv");
  table.fill({{&a, 0}, {&b, 2'000'000}}, 3'000'000, 3'500'000, QStringLiteral("10:00:03.000"), 3.0);
  EXPECT_EQ(table.cell(voltage, 1), "30.00 V");
  EXPECT_EQ(table.cell(voltage, 2), "33.00 V");
  EXPECT_EQ(table.cell(voltage, 3), "0.00 V");
  EXPECT_EQ(table.horizontalHeaderItem(3)->text(), QString::fromUtf8("\u0394 A"));
  // Before the run laid over began: a dash.
  table.fill({{&a, 0}, {&b, 2'000'000}}, 500'000, std::nullopt, QStringLiteral("10:00:00.500"), 0.5);
  EXPECT_EQ(table.cell(voltage, 2), QString::fromUtf8("\u2014"));
}

}  // namespace

namespace {

// The marks on their own, on two bare charts: a line per event on each,
// labels over the first, a run laid over in lighter grey, too many labels
// counted, all gone when cleared.
TEST(EventMarkers, drawsEachEventOnEveryChartAndCountsTheLabelsLeftOut) {
  trends::TrendModel a(60, 100), b(60, 100);
  a.add(monitor::LineMonitor::eventSample("mark", "palier", 2'000'000), 70);
  b.add(monitor::LineMonitor::eventSample("mark", "palier", 3'000'000), 70);
  QChartView first(new QChart), second(new QChart);
  for (QChartView* v : {&first, &second}) {
    v->resize(600, 200);
    v->chart()->resize(600, 200);
    v->chart()->setPlotArea(QRectF(50, 40, 500, 140));
  }
  const std::vector<QChart*> charts{first.chart(), second.chart()};
  const auto items = [](QChart* c, auto pick) {
    int n = 0;
    for (QGraphicsItem* i : c->childItems()) n += pick(i);
    return n;
  };
  const auto lines = [](QGraphicsItem* i) { return dynamic_cast<QGraphicsLineItem*>(i) != nullptr; };
  const auto texts = [](QGraphicsItem* i) { return dynamic_cast<QGraphicsSimpleTextItem*>(i) != nullptr; };
  trends::EventMarkers marks;
  marks.draw(charts, {{&a, 0, false}, {&b, 0, true}}, 0, 10'000'000, QFont());
  EXPECT_EQ(items(second.chart(), lines), 2);  // one a run, through the second chart whole
  EXPECT_EQ(items(second.chart(), texts), 0);  // labels over the first only
  EXPECT_EQ(items(first.chart(), texts), 2);
  QColor runs[2];
  for (QGraphicsItem* i : second.chart()->childItems())
    if (auto* l = dynamic_cast<QGraphicsLineItem*>(i)) runs[l->line().x1() > 50 + 500 * 0.25] = l->pen().color();
  EXPECT_GT(runs[1].lightness(), runs[0].lightness()) << "the run laid over, lighter";
  // Outside the span: nothing.
  marks.draw(charts, {{&a, 0, false}}, 5'000'000, 10'000'000, QFont());
  EXPECT_EQ(items(first.chart(), lines) + items(second.chart(), lines), 0);
  // Forty marks in ten seconds on 500 pixels: the labels left out are counted.
  for (int i = 0; i < 40; ++i)
    a.add(monitor::LineMonitor::eventSample("mark", "un repère assez long " + std::to_string(i), 4'000'000 + i * 100'000LL), 70);
  marks.draw(charts, {{&a, 0, false}}, 0, 10'000'000, QFont());
  EXPECT_GT(marks.hiddenLabels(), 0);
  bool counted = false;
  for (QGraphicsItem* i : first.chart()->childItems())
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(i))
      counted |= t->text() == QString::fromUtf8("+%1 rep\u00e8res").arg(marks.hiddenLabels());
  EXPECT_TRUE(counted);
  EXPECT_EQ(items(second.chart(), lines), 41);  // every line drawn, labelled or not
  marks.clear();
  EXPECT_EQ(items(first.chart(), lines) + items(first.chart(), texts) + items(second.chart(), lines), 0);
  EXPECT_EQ(marks.hiddenLabels(), 0);
}

}  // namespace

namespace {

// The mouse over a chart, by what it asks of the window: the pointer's
// time, the cursors, the wheel's zoom and a dragged range (for a recorded
// run only), nothing from the right button.
TEST(ChartMouse, asksForTheCursorsTheHoverTheZoomAndTheRangeDraggedOut) {
  QChartView view(new QChart);
  view.resize(600, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  std::vector<std::string> asked;
  const auto actions = [&](bool recorded) {
    trends::ChartMouse::Actions a;
    a.timeAt = [](QChartView*, QPoint at) { return static_cast<std::int64_t>(at.x()) * 1000; };
    a.placeCursor = [&](std::int64_t t, int which) { asked.push_back("cursor " + std::to_string(which) + " " + std::to_string(t)); };
    a.hoverAt = [&](std::optional<std::int64_t> t) { asked.push_back(t ? "hover " + std::to_string(*t) : "hover none"); };
    if (recorded) {
      a.zoomAt = [&](std::int64_t t, double f) { asked.push_back("zoom " + std::to_string(t) + " x" + std::to_string(std::lround(f * 100))); };
      a.setView = [&](std::int64_t t0, std::int64_t t1) { asked.push_back("view " + std::to_string(t0) + " " + std::to_string(t1)); };
    }
    return a;
  };
  QWidget* vp = view.viewport();
  const auto wheel = [&](int dy) {
    QWheelEvent w(QPointF(150, 100), vp->mapToGlobal(QPointF(150, 100)), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &w);
  };
  {
    trends::ChartMouse recorded({&view}, actions(true), nullptr);
    QTest::mouseMove(vp, QPoint(120, 100));
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(130, 100));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(140, 100));
    QTest::mouseClick(vp, Qt::RightButton, {}, QPoint(150, 100));
    wheel(120);
    wheel(-120);
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseMove(vp, QPoint(300, 100));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(300, 100));
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(400, 100));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(403, 100));  // a click, not a range
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(vp, &leave);
  }
  const std::vector<std::string> want{"hover 120000", "cursor 0 130000", "cursor 1 140000", "zoom 150000 x80",
                                      "zoom 150000 x125", "cursor 0 200000", "hover 300000", "view 200000 300000",
                                      "cursor 0 400000", "hover none"};
  std::vector<std::string> got;
  for (const std::string& a : asked)  // the moves QTest adds before each click say the same hover again
    if (a.rfind("hover ", 0) != 0 || std::find(want.begin(), want.end(), a) != want.end()) got.push_back(a);
  got.erase(std::unique(got.begin(), got.end()), got.end());
  EXPECT_EQ(got, want);
  // Live: no zoom, no range; the wheel is left to the view.
  asked.clear();
  trends::ChartMouse live({&view}, actions(false), nullptr);
  wheel(120);
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(200, 100));
  QTest::mouseMove(vp, QPoint(300, 100));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(300, 100));
  for (const std::string& a : asked) EXPECT_TRUE(a.rfind("zoom", 0) != 0 && a.rfind("view", 0) != 0) << a;
}

}  // namespace
