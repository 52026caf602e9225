/*
 * Runs the instrument widgets in a real Qt application and checks their state, their geometry and
 * the pixels they paint. A value set on a meter runs one step at once; further steps and the
 * flashing of the end labels come from ticks of the global ClockCore, which the tests advance by
 * hand. Painting is part of the behaviour too, since a full paint of a round meter steps it and
 * clears its flash boxes, so the order of show, grab, set and tick matters. Pictures are compared
 * either by single pixels or as whole images.
 */
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "bar_meter.h"
#include "controls.h"
#include "round_meters.h"

using namespace instruments;

namespace {

// The speed meter of the console: 0..40 km/h, damped, with a returning peak.
RoundMeterSettings speedSettings() {
  RoundMeterSettings s;
  s.ValueStart = 0;
  s.ValueEnd = 40;
  s.ScalaPart = 20;
  s.ScalaPsub = 1;
  s.DispFixPnt = true;
  // Each step covers a quarter of the remaining distance; tests that need the pointer at its
  // target at once set this to 0.
  s.Damping = 3;
  s.Peak = PeakMode::ppDrag;
  s.DampPeak = 100;
  s.Shape = MeterShape::sstRoundSquare;
  s.Caption = "km";
  return s;
}

// Renders the whole widget for every sample. The mask drops the alpha byte, so colours compare as
// plain 0xRRGGBB.
QRgb pixel(QWidget& w, QPointF at) {
  const QImage img = w.grab().toImage();
  return img.pixel(at.toPoint()) & 0xFFFFFF;
}

// Ticks the shared clock until the meter's blink call has come round.
void tickCycle() {
  // These are ordinary clock ticks, so a damped meter also moves on during the cycle.
  for (int i = 0; i < ClockCore::kBlinkCycle; ++i) ClockCore::global().tick();
}

TEST(RoundMeter, dampedSpeedSequenceFollowsTheClock) {
  TMeter270 speed;
  speed.setSettings(speedSettings());
  speed.resize(200, 200);
  EXPECT_EQ(speed.displayText(), " 0.00");
  speed.setValue(40);
  // setValue() has already run the first step, 0 + 40/4 = 10, before any tick.
  EXPECT_DOUBLE_EQ(speed.state().shown, 10);
  EXPECT_EQ(speed.displayText(), "10.00");
  for (double expected : {17.5, 23.125, 27.34375}) {
    ClockCore::global().tick();
    EXPECT_DOUBLE_EQ(speed.state().shown, expected);
    EXPECT_DOUBLE_EQ(speed.state().peak, expected);
  }
  speed.setValue(0);
  const double peakBefore = speed.state().peak;
  const double shownBefore = speed.state().shown;
  ClockCore::global().tick();
  // Towards 0 each step leaves three quarters: 27.34375 becomes 20.5078125 in setValue(), and the
  // tick makes it 15.380859375.
  EXPECT_DOUBLE_EQ(shownBefore, 27.34375 * 0.75);            // the set step itself
  EXPECT_DOUBLE_EQ(speed.state().shown, shownBefore * 0.75);  // then one tick
  EXPECT_LT(speed.state().peak, peakBefore);
  EXPECT_GT(speed.state().peak, speed.state().shown);
}

TEST(RoundMeter, sameValueRunsNoStepAndDrawsNothing) {
  RoundMeterSettings s = speedSettings();
  s.Damping = 0;
  s.Peak = PeakMode::ppNone;
  TMeter270 speed;
  speed.setSettings(s);
  speed.resize(200, 200);
  speed.show();
  speed.grab();
  speed.setValue(12.3456);
  EXPECT_EQ(speed.displayText(), "12.35");
  // Steps and repaint requests are counted apart, because a step may run without anything visible
  // changing.
  const int steps = speed.stepCount(), repaints = speed.repaintRequests();
  speed.setValue(12.3456);
  EXPECT_EQ(speed.stepCount(), steps);
  EXPECT_EQ(speed.repaintRequests(), repaints);
  // A change too small to move a pixel or the text draws nothing either.
  speed.setValue(12.3457);
  // The new value does cost a step, but the text is still 12.35, so the repaint count stays.
  EXPECT_EQ(speed.stepCount(), steps + 1);
  EXPECT_EQ(speed.repaintRequests(), repaints);
}

TEST(RoundMeter, overRangePinsThePointerAndFlashesTheEndLabel) {
  TMeter270 speed;
  speed.setSettings(speedSettings());
  speed.resize(200, 200);
  speed.show();
  speed.grab();
  RoundMeterSettings s = speedSettings();
  s.Damping = 0;
  speed.setSettings(s);
  speed.setValue(50);
  EXPECT_TRUE(speed.state().over);
  EXPECT_EQ(speed.displayText(), "50.00");
  // The pointer stops at the scale end, 40, whose angle is 135, while the text goes on to show the
  // real 50.00.
  EXPECT_NEAR(speed.angleOf(speed.state().pointerValue()), 135, 1e-9);
  const QRectF label = speed.endLabelRect(true);
  // Only the label's rectangle is grabbed, here and below: a full paint would clear the box that
  // is to be compared.
  const QImage before = speed.grab(label.toAlignedRect()).toImage();
  tickCycle();
  EXPECT_TRUE(speed.state().endBox);
  const QImage flashed = speed.grab(label.toAlignedRect()).toImage();
  EXPECT_NE(before, flashed);
  tickCycle();
  EXPECT_FALSE(speed.state().endBox);
  EXPECT_EQ(speed.grab(label.toAlignedRect()).toImage(), before);
  tickCycle();
  EXPECT_TRUE(speed.state().endBox);
  speed.setValue(30);
  tickCycle();
  EXPECT_FALSE(speed.state().endBox);
  tickCycle();
  EXPECT_FALSE(speed.state().endBox);
}

TEST(RoundMeter, aRedrawRemovesADrawnFlashBox) {
  RoundMeterSettings s = speedSettings();
  s.Damping = 0;
  TMeter270 speed;
  speed.setSettings(s);
  speed.resize(200, 200);
  speed.show();
  speed.grab();
  speed.setValue(45);
  const QRect label = speed.endLabelRect(true).toAlignedRect();
  tickCycle();
  ASSERT_TRUE(speed.state().endBox);
  const QImage flashed = speed.grab(label).toImage();
  speed.setValue(50);  // the display text changes: the picture is redrawn
  // The flag has to fall together with the drawn box. If it stayed set, the next blink call would
  // switch it off, and the label would miss a flash.
  EXPECT_FALSE(speed.state().endBox);
  const QImage redrawn = speed.grab(label).toImage();
  EXPECT_NE(redrawn, flashed);
  tickCycle();  // the next blink call draws it again
  EXPECT_TRUE(speed.state().endBox);
  // Both 45 and 50 hold the pointer at 40, so the flashed label must look the same for either
  // value.
  EXPECT_EQ(speed.grab(label).toImage(), flashed);
}

TEST(RoundMeter, aFullPaintClearsTheBoxesAndRunsOneStep) {
  TMeter270 speed;
  speed.setSettings(speedSettings());  // Damping 3
  speed.resize(200, 200);
  speed.show();
  // The first paints must be over before steps are counted, and repaint() paints at once only on a
  // visible widget.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&speed));
  speed.setValue(40);
  EXPECT_DOUBLE_EQ(speed.state().shown, 10);
  const int steps = speed.stepCount();
  speed.repaint(QRect(0, 0, 20, 20));  // a partial paint is not a full one
  EXPECT_EQ(speed.stepCount(), steps);
  speed.repaint();  // uncovered: the whole control is painted
  EXPECT_EQ(speed.stepCount(), steps + 1);
  // The paint's own step takes a quarter of the remaining 30: 10 + 7.5 = 17.5.
  EXPECT_DOUBLE_EQ(speed.state().shown, 17.5);

  RoundMeterSettings s = speedSettings();
  s.Damping = 0;
  speed.setSettings(s);
  speed.setValue(50);
  tickCycle();
  ASSERT_TRUE(speed.state().endBox);
  speed.resize(210, 210);  // resizing paints the whole control too
  speed.repaint();
  EXPECT_FALSE(speed.state().endBox);
  tickCycle();
  EXPECT_TRUE(speed.state().endBox);
}

TEST(Dial, valuesBeyondTheScaleWrapAroundFromTheBottom) {
  TMeter360 dial;
  dial.resize(200, 200);
  dial.show();
  const struct {
    double value;
    double angle;  // clockwise from straight up
  } cases[] = {{0, 180}, {90, 270}, {180, 360}, {365, 185}, {-10, 170}};
  for (const auto& c : cases) {
    dial.setValue2(c.value);
    // Both sides are folded into one turn, so the 360 expected for value 180 compares as 0, and
    // 365 lands on 185, just past the bottom.
    EXPECT_NEAR(std::fmod(dial.angleOf2(c.value), 360.0), std::fmod(c.angle, 360.0), 1e-9);
    const QPointF tip = dial.pointerTip(2);
    const QPointF centre = QRectF(dial.rect()).center();
    const QPointF dir = tip - centre;
    // Screen y grows downwards, so it is negated, and x comes first to measure clockwise from
    // straight up: a tip directly to the right gives 90. Adding 360 before fmod lifts the negative
    // angles of the left half.
    const double a = std::atan2(dir.x(), -dir.y()) * 180 / 3.14159265358979;
    EXPECT_NEAR(std::fmod(a + 360, 360), std::fmod(c.angle, 360.0), 1.0) << c.value;
    // Pointer 2 is lime, drawn over pointer 1; sample beyond the hub.
    EXPECT_EQ(pixel(dial, centre + dir * 0.45), 0x00FF00u) << c.value;
  }
  // -10 is counter-clockwise from the bottom: right of it on the screen; 90 is left.
  dial.setValue2(-10);
  EXPECT_GT(dial.pointerTip(2).x(), QRectF(dial.rect()).center().x());
  dial.setValue2(90);
  // Value 90 points straight left; the 40 pixels make sure that the tip is well out from the
  // centre, not just on the correct side of it.
  EXPECT_LT(dial.pointerTip(2).x(), QRectF(dial.rect()).center().x() - 40);
}

TEST(BarMeter, unlitPartIsDimmedAndOverRangeFillsTheBar) {
  BarMeterSettings s;
  s.ValueStart = 32;
  s.ValueEnd = 40;
  s.ScalaPart = 8;
  s.ValueMin = 32;
  s.ValueMid = 36;
  TMeterPanelV volts;
  volts.setSettings(s);
  volts.resize(80, 360);
  volts.setValue(36);
  volts.show();
  EXPECT_EQ(volts.displayText(), "36.00");
  const QRect bar = volts.barRect();
  const int x = bar.center().x();
  EXPECT_EQ(pixel(volts, QPointF(x, volts.rowOf(34))), 0x00FF00u);  // lit lime part
  // 38 lies above ValueMid, hence red, and above the value 36, hence unlit: 0xFF drops to 0x60.
  EXPECT_EQ(pixel(volts, QPointF(x, volts.rowOf(38))), 0x600000u);  // red above the top, dimmed
  volts.setValue(45);
  // 45 is beyond the scale, so even the row of 39.5, close to the top, has full red.
  EXPECT_EQ(pixel(volts, QPointF(x, volts.rowOf(39.5))), 0xFF0000u);
}

TEST(BarMeter, peakMarkerHoldsAtTheScaleEnd) {
  BarMeterSettings s;
  s.ValueStart = -30;
  s.ValueEnd = 30;
  s.ScalaPart = 12;
  s.ValueMin = -30;
  s.ValueMid = 20;
  s.Peak = PeakMode::ppPeak;
  TMeterPanelV amps;
  amps.setSettings(s);
  amps.resize(80, 360);
  amps.setValue(-10);
  // The peak starts at 0, not at the first value, so -10 does not pull it down.
  EXPECT_DOUBLE_EQ(amps.state().peak, 0);
  EXPECT_EQ(amps.displayText(), "-10.00");
  amps.show();
  amps.setValue(35);
  // The peak is held to the scale end although the text shows 35.00; otherwise the marker would
  // leave the bar.
  EXPECT_DOUBLE_EQ(amps.state().peak, 30);
  EXPECT_EQ(amps.displayText(), "35.00");
  EXPECT_EQ(amps.peakTip().y(), amps.rowOf(30));
  EXPECT_EQ(pixel(amps, amps.peakTip() + QPointF(4, 0)), 0xFFFF00u);
  tickCycle();
  EXPECT_TRUE(amps.state().endBox);
}

TEST(BarMeter, rowsComeFromHundredthsTruncated) {
  BarMeterSettings s;
  s.ValueStart = 0;
  s.ValueEnd = 3;
  TMeterPanelV m;
  m.setSettings(s);
  m.resize(80, 360);
  const QRect b = m.barRect();
  // QRect::bottom() is the last row inside the rectangle, so the zero line is the edge one below
  // it, and the full scale spans exactly height() rows.
  EXPECT_EQ(m.rowOf(0), b.bottom() + 1);
  EXPECT_EQ(m.rowOf(3), b.bottom() + 1 - b.height());
  // 1.999 is 199 hundredths: the truncated row, not the rounded one.
  EXPECT_EQ(m.rowOf(1.999), b.bottom() + 1 - static_cast<int>(199LL * b.height() / 300));
}

TEST(Gauge, clampsAndLightsWholeSegments) {
  GaugeSettings s;
  s.ValueMin = 0;
  s.ValueMax = 4095;
  TGaugeGp gauge;
  gauge.setSettings(s);
  gauge.resize(273, 25);
  gauge.show();
  // The frame and the inner margin take 4 + 2 pixels on each side: 273 - 12 = 261.
  EXPECT_EQ(gauge.segmentRow().width(), 261);
  EXPECT_EQ(gauge.segmentCount(), 29);
  gauge.setValue(5000);
  EXPECT_EQ(gauge.Value(), 4095);
  EXPECT_EQ(gauge.litCount(), 29);
  const QRect row = gauge.segmentRow();
  // Samples the middle of the last segment: number 28 starts at 28 * 9 = 252, and 4 pixels more is
  // half its width of 8.
  EXPECT_EQ(pixel(gauge, QPointF(row.left() + 28 * 9 + 4, row.center().y())), 0x000080u);
  const int repaints = gauge.repaintRequests();
  // 4094 of 4095 is 260.94 pixels, rounded to 261, which still gives 29 segments.
  gauge.setValue(4094);  // same lit count: nothing drawn
  EXPECT_EQ(gauge.repaintRequests(), repaints);
  gauge.setValue(0);
  EXPECT_EQ(gauge.litCount(), 0);
  // With no segment lit, the place of the first one shows the plain button face.
  EXPECT_EQ(pixel(gauge, QPointF(row.left() + 4, row.center().y())), buttonFace().rgb() & 0xFFFFFF);
}

TEST(LedButton, lampShowsItsColourLitAndTheMaskedColourDark) {
  TLedButton b;
  b.ColLed = vga::lime;
  b.resize(60, 25);
  b.show();
  // An unlit lamp keeps only the 0x60 bits of each colour byte, so 00FF00 becomes 006000, and
  // yellow below becomes 606000.
  EXPECT_EQ(pixel(b, QPointF(30, 12)), 0x006000u);
  b.setLedOn(true);
  EXPECT_EQ(pixel(b, QPointF(30, 12)), 0x00FF00u);
  TLedButton com;
  com.ColLed = vga::yellow;
  EXPECT_EQ(com.lampColour().rgb() & 0xFFFFFF, 0x606000u);
}

TEST(RotLabel, embossedInWhiteBlackAndTheFontColour) {
  TRotLabel l("Vitesse en km/h");
  l.resize(201, 27);
  const QImage img = l.grab().toImage();
  int red = 0, white = 0, black = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y) & 0xFFFFFF;
      // Only exact colours count; smoothed edge pixels are mixtures and fall through, so the
      // limits below are lower bounds and not exact numbers.
      red += p == 0xFF0000;
      white += p == 0xFFFFFF;
      black += p == 0x000000;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(white, 10);
  EXPECT_GT(black, 10);
}

}  // namespace

namespace {

// What a paint event asked for, and how much.
struct PaintSpy : QObject {
  QRegion last;
  bool eventFilter(QObject*, QEvent* e) override {
    // Each paint event replaces the region, so last describes the latest paint only and must be
    // read before another one arrives.
    if (e->type() == QEvent::Paint) last = static_cast<QPaintEvent*>(e)->region();
    // Returning false lets the event go on to the widget, which still paints as usual.
    return false;
  }
};

qint64 areaOf(const QRegion& r) {
  qint64 a = 0;
  // The rectangles of a QRegion do not overlap, so their areas add up to the area of the region.
  for (const QRect& x : r) a += static_cast<qint64>(x.width()) * x.height();
  return a;
}

// A needle that jumps across the dial repaints around its old and new places
// only, not the whole face, and what is on the screen afterwards is exactly
// the whole picture.
TEST(Dial, aNeedleJumpingAcrossRepaintsAroundItsTwoPlacesOnly) {
  TMeter360 dial;
  dial.resize(200, 200);
  dial.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dial));
  PaintSpy spy;
  dial.installEventFilter(&spy);
  const double steps[][2] = {{0, 0}, {45, 45}, {225, 225}, {100, 300}, {10, 190}, {11, 191}};
  for (const auto& v : steps) {
    dial.setValue1(v[0]);
    dial.setValue2(v[1]);
    // Runs the queued paints now, so that the screen is up to date before it is read.
    QApplication::processEvents();
    // The screen's picture (the backing store, painted in steps) against a
    // picture painted whole.
    const QImage shown = dial.screen()->grabWindow(dial.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = dial.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The screen picture is cut to the widget's size, and both images have the same format, so a
    // difference can only come from the pixels. It would show as remains of an old needle or a
    // missing part of the new one.
    EXPECT_EQ(shown.copy(QRect(QPoint(), whole.size())), whole) << v[0] << " " << v[1];
  }
  dial.setValue1(45);  // up-left and down-right of the centre: diagonally across
  dial.setValue2(45);
  QApplication::processEvents();
  // Forgets the paints of the starting position, so that the area measured below belongs to the
  // jump alone.
  spy.last = QRegion();
  dial.setValue1(225);
  dial.setValue2(225);
  QApplication::processEvents();
  EXPECT_GT(areaOf(spy.last), 0);
  const QRect box = spy.last.boundingRect();
  // Two narrow strips lying diagonally fill little of their common bounding box; a repaint of the
  // whole box would reach its full area and fail here.
  EXPECT_LT(areaOf(spy.last), box.width() * box.height() / 2) << "the whole box from one needle to the other";
}

}  // namespace
