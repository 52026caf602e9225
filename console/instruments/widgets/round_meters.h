#pragma once
// Round instruments: the 270-degree meter TMeter270, the 120-degree arc meter
// TMeter120 (arc across the top, pivot below the face) and the two-pointer
// dial TMeter360 (0 at the bottom, clockwise, angles wrap).

#include <QFont>
#include <QLineF>
#include <QPainterPath>
#include <QPolygonF>
#include <QSize>
#include <QString>
#include <vector>

#include "meter_base.h"
#include "scale.h"

namespace instruments {

enum class MeterShape { smtRect, smtRoundrect, sstRoundSquare, sstRoundRect };

// Where a round face puts what it draws, in widget coordinates: the rectangle
// of every text (scale labels and captions, each exactly the text's box), the
// ticks, and the peak pointer at each major tick. The painter draws from this,
// so a test of it is a test of the picture: no text meets another text, a tick,
// a peak pointer or the rim.
// A value made from the widget's size and settings, kept until the size
// changes or the settings do (invalidate).
template <class T>
class SizeCache {
 public:
  template <class Make>
  const T& get(QSize size, Make make) const {
    if (!valid_ || size_ != size) {
      value_ = make();
      size_ = size;
      valid_ = true;
    }
    return value_;
  }
  void invalidate() { valid_ = false; }

 private:
  mutable T value_{};
  mutable QSize size_;
  mutable bool valid_ = false;
};

struct FaceLayout {
  QRectF face;
  QPainterPath inside;  // the face within its rim
  std::vector<QRectF> labels, captions;
  std::vector<QLineF> ticks;
  std::vector<QPolygonF> peaks;
};

struct LampSettings {
  bool LedEnable = true;
  bool LedOn1 = false, LedOn2 = false;
  QColor ColLed1 = vga::red, ColLed2 = vga::lime;
};

struct RoundMeterSettings {
  double ValueStart = 0, ValueEnd = 100;
  int ScalaPart = 10, ScalaPsub = -1;
  double ValueMinA = 0, ValueMinE = 0, ValueMidA = 0, ValueMidE = 0, ValueMaxA = 0, ValueMaxE = 0;
  QColor ColMin = vga::yellow, ColMid = vga::lime, ColMax = vga::red;
  QColor ColBack = vga::navy, ColShape = vga::white, ColScala = vga::white, ColCircle = vga::gray;
  QColor ColPointer = vga::red, ColPeakPtr = vga::yellow;
  DisplayColors Display;  // ColDBack, ColDRand, ColDisplay
  bool DispEnable = true, DispFixPnt = false;
  int Damping = 0;  // 0..10
  PeakMode Peak = PeakMode::ppNone;
  int DampPeak = 0;  // 0..1000
  LampSettings Lamps;
  QString Caption;
  MeterShape Shape = MeterShape::smtRoundrect;
  QFont Font = pixelFont("Arial", 10);
  bool FontAutom = true;
  FrameSettings Frame;
};

class RoundMeter : public MeterBase {
  Q_OBJECT
 public:
  RoundMeter(ScaleKind kind, QWidget* parent);

  const RoundMeterSettings& settings() const { return s_; }
  void setSettings(const RoundMeterSettings& s);

  double Value() const { return state_.value; }
  // Stores the value and runs one update step, unless it is the value already held.
  void setValue(double v);
  const MeterState& state() const { return state_; }
  std::string displayText() const;
  // Angle of a value on the scale, degrees clockwise from straight up.
  double angleOf(double v) const;
  // Pointer tip and the centre of an end label, in widget coordinates.
  QPointF pointerTip() const;
  QRectF endLabelRect(bool end) const;
  FaceLayout faceLayout() const;

 protected:
  std::vector<MeterState*> states() override { return {&state_}; }
  void paintFace(QPainter& p, const QRect& face) override;
  void paintMoving(QPainter& p, const QRect& face) override;
  Look look() const override;
  QRegion changedRegion(const Look& before, const Look& after) const override;

 private:
  struct Label {
    double value;
    QString text;
    QRectF rect;  // the text's box; the flash boxes cover it
  };
  struct Geometry {
    QPointF pivot;  // centre of the scale's arc
    double tickR;   // radius of the tick ring's inner edge
    double scale;   // logical unit in pixels
    QRectF display;
    QFont labelFont, captionFont;
    ScaleDiv div;
    std::vector<Label> labels;  // one per major tick, start to end
    QRectF caption;
  };
  // Made once per size and settings; everything that paints or hit-tests reads it.
  const Geometry& scaleGeometry() const;
  Geometry makeGeometry() const;
  QPointF at(const Geometry& g, double angleDeg, double r) const;
  QPolygonF pointerPolygon(const Geometry& g, double v) const;
  QPolygonF peakPolygon(const Geometry& g, double v) const;
  std::vector<QLineF> tickLines(const Geometry& g) const;

  ScaleKind kind_;
  RoundMeterSettings s_;
  MeterState state_;
  TDigDisplay display_;
  SizeCache<Geometry> geometry_;
};

class TMeter270 : public RoundMeter {
  Q_OBJECT
 public:
  explicit TMeter270(QWidget* parent = nullptr) : RoundMeter(ScaleKind::Meter270, parent) {}
};

// Only the arc across the top (orTop) is offered.
class TMeter120 : public RoundMeter {
  Q_OBJECT
 public:
  enum Orientation { orTop };
  explicit TMeter120(QWidget* parent = nullptr) : RoundMeter(ScaleKind::Meter120, parent) {}
};

struct DialSettings {
  double ValueStart1 = 0, ValueEnd1 = 360, ValueStart2 = 0, ValueEnd2 = 360;
  int ScalaPart1 = 12, ScalaPart2 = 6, ScalaPsub1 = 1, ScalaPsub2 = -1;
  QColor ColScala1 = vga::fuchsia, ColScala2 = vga::yellow;
  QColor ColFont1 = vga::fuchsia, ColFont2 = vga::yellow;
  QColor ColPointer1 = vga::red, ColPointer2 = vga::lime, ColPeakPtr = vga::yellow;
  QColor ColBack = vga::navy, ColShape = vga::white, ColCircle = vga::gray, ColCaption = vga::white;
  int Damping1 = 0, Damping2 = 0;  // 0..50
  PeakMode Peak = PeakMode::ppNone;
  int DampPeak = 0;
  bool LedEnable1 = true, LedEnable2 = true;
  bool LedOn[4] = {false, false, false, false};
  QColor ColLed[4] = {vga::red, vga::lime, vga::red, vga::lime};
  QString Caption1, Caption2;
  MeterShape Shape = MeterShape::sstRoundRect;
  QFont Font = pixelFont("Arial", 10);
  FrameSettings Frame;
};

class TMeter360 : public MeterBase {
  Q_OBJECT
 public:
  explicit TMeter360(QWidget* parent = nullptr);

  const DialSettings& settings() const { return s_; }
  void setSettings(const DialSettings& s);

  double Value1() const { return p1_.value; }
  double Value2() const { return p2_.value; }
  void setValue1(double v);
  void setValue2(double v);
  // Angle, degrees clockwise from straight up: 0 at the bottom (180), wrapping.
  double angleOf1(double v) const;
  double angleOf2(double v) const;
  QPointF pointerTip(int which) const;
  FaceLayout faceLayout() const;

 protected:
  std::vector<MeterState*> states() override { return {&p1_, &p2_}; }
  void paintFace(QPainter& p, const QRect& face) override;
  void paintMoving(QPainter& p, const QRect& face) override;
  Look look() const override;
  QRegion changedRegion(const Look& before, const Look& after) const override;

 private:
  struct Text {
    QString text;
    QRectF rect;
    QColor colour;
    bool inner;  // a label of the inner scale
  };
  struct Geometry {
    QPointF centre;
    double k;  // logical unit in pixels
    QFont labelFont;
    std::vector<Text> labels;
    std::vector<QLineF> majorTicks[2], minorTicks[2];  // outer scale, inner scale
    QFont captionFont[2];
    QRectF caption[2];  // above and below the hub
  };
  const Geometry& geometry() const;
  Geometry makeGeometry() const;
  void buildScales(Geometry& g) const;  // ticks and labels at g.k
  QPointF centre() const;
  double unit() const;
  QPolygonF pointerPolygon(double angle, double length, double halfWidth) const;

  DialSettings s_;
  MeterState p1_, p2_;
  SizeCache<Geometry> geometry_;
};

}  // namespace instruments
