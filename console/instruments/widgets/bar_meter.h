#pragma once
// The vertical bar meter TMeterPanelV in bar-graph style: display on top, then
// the name, the scale area (bar on the left, ticks and labels on its right),
// the unit and two lamps. The bar is divided at ValueMin and ValueMid into
// three colour parts; above the bar's top each part shows its dimmed colour.

#include "meter_base.h"
#include "round_meters.h"
#include "scale.h"

namespace instruments {

struct BarMeterSettings {
  enum Style { BarGraph };
  double ValueStart = 0, ValueEnd = 100;
  int ScalaPart = 10, ScalaPsub = -1;
  double ValueMin = 0, ValueMid = 50;  // boundaries between the colour parts
  QColor ColMin = vga::yellow, ColMid = vga::lime, ColMax = vga::red;
  QRgb ColAnd = 0x606060;
  QColor ColBack = vga::navy, ColShape = vga::white, ColScala = vga::white;
  QColor ColPointer = vga::white, ColPeakPtr = vga::yellow;
  DisplayColors Display;
  bool DispEnable = true, DispFixPnt = false;
  int Damping = 0;
  PeakMode Peak = PeakMode::ppNone;
  int DampPeak = 0;
  LampSettings Lamps;
  QString Caption;   // unit
  QString TextName;  // name
  Style MeterStyle = BarGraph;
  MeterShape Shape = MeterShape::smtRoundrect;
  QFont Font = pixelFont("Arial", 11);      // scale labels
  QColor ColFont = vga::yellow;
  QFont FontCapt = pixelFont("Arial", 12);  // name and unit
  QColor ColFontCapt = vga::white;
  FrameSettings Frame;
};

class TMeterPanelV : public MeterBase {
  Q_OBJECT
 public:
  explicit TMeterPanelV(QWidget* parent = nullptr);

  const BarMeterSettings& settings() const { return s_; }
  void setSettings(const BarMeterSettings& s);
  double Value() const { return state_.value; }
  void setValue(double v);
  const MeterState& state() const { return state_; }
  std::string displayText() const;

  // The bar's column and the pixel row of a value (hundredths, truncating).
  QRect barRect() const;
  int rowOf(double v) const;
  QRectF endLabelRect(bool end) const;
  QPointF peakTip() const;

 protected:
  std::vector<MeterState*> states() override { return {&state_}; }
  void paintFace(QPainter& p, const QRect& face) override;
  void paintMoving(QPainter& p, const QRect& face) override;
  Look look() const override;
  QRegion changedRegion(const Look& before, const Look& after) const override;

 private:
  int displayCells() const;
  QRectF displayRect() const;

  BarMeterSettings s_;
  MeterState state_;
  TDigDisplay display_;
};

// The segment gauge TGaugeGp, horizontal, in segment mode.
struct GaugeSettings {
  double ValueMin = 0, ValueMax = 100;
  int SegmWidth = 8, SegmGap = 1;
  bool SegmBorder = true;
  QColor SegmColor = vga::navy, ColBorder = vga::gray;
  QColor ColBack;  // invalid: the button face
  int Damping = 0;  // 0..10
  bool MeterMode = false;
  FrameSettings Frame;
};

class TGaugeGp : public QWidget, public ClockClient {
  Q_OBJECT
 public:
  explicit TGaugeGp(QWidget* parent = nullptr);
  ~TGaugeGp() override;

  const GaugeSettings& settings() const { return s_; }
  void setSettings(const GaugeSettings& s);
  double Value() const { return value_; }
  // Clamps, then stores and updates unless it equals the stored value.
  void setValue(double v);
  int litCount() const { return lit_; }
  int segmentCount() const;
  QRect segmentRow() const;
  int repaintRequests() const { return repaints_; }

  bool wantsStep() const override { return s_.Damping != 0; }
  void clockStep() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  GaugeSettings s_;
  double value_ = 0;
  double shownPercent_ = 0;
  int lit_ = 0;
  int repaints_ = 0;
};

// The embossed title TRotLabel: white one pixel up-left, black one pixel
// down-right, then the font colour, centred on a transparent ground.
class TRotLabel : public QWidget {
  Q_OBJECT
 public:
  explicit TRotLabel(const QString& caption = {}, QWidget* parent = nullptr);
  QString Caption;
  QColor ColFont = vga::red;
  QFont Font = pixelFont("Arial", 16, true);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace instruments
