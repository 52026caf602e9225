#include "round_meters.h"

#include <QPainterPath>
#include <cmath>

namespace instruments {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

void paintFaceShape(QPainter& p, const QRectF& face, MeterShape shape, const QColor& back,
                    const QColor& outline, double radius) {
  p.setPen(QPen(outline, 1));
  p.setBrush(back);
  const QRectF r = face.adjusted(0.5, 0.5, -0.5, -0.5);
  if (shape == MeterShape::smtRect) p.drawRect(r);
  else p.drawRoundedRect(r, radius, radius);
}

QString label(double v, int decimals) { return QString::fromStdString(scaleLabel(v, decimals)); }

QPoint devicePoint(const QPointF& p) { return p.toPoint(); }

// The point at `r` pixels from `centre` in the direction `angleDeg`, degrees
// clockwise from straight up.
QPointF polar(const QPointF& centre, double angleDeg, double r) {
  return centre + QPointF(r * std::sin(angleDeg * kDegToRad), -r * std::cos(angleDeg * kDegToRad));
}
}  // namespace

// ---------------------------------------------------------------- round meters

RoundMeter::RoundMeter(ScaleKind kind, QWidget* parent) : MeterBase(parent), kind_(kind) {
  setSettings(s_);
}

void RoundMeter::setSettings(const RoundMeterSettings& s) {
  s_ = s;
  s_.ScalaPart = std::clamp(s_.ScalaPart, 1, 20);
  s_.Damping = std::clamp(s_.Damping, 0, 10);
  s_.DampPeak = std::clamp(s_.DampPeak, 0, 1000);
  frame_ = s_.Frame;
  state_.valueStart = s_.ValueStart;
  state_.valueEnd = s_.ValueEnd;
  state_.damping = s_.Damping;
  state_.peakMode = s_.Peak;
  state_.dampPeak = s_.DampPeak;
  display_.cellCount = 4;
  display_.colors = s_.Display;
  settingsChanged();
}

void RoundMeter::setValue(double v) {
  if (state_.set(v)) runStep();
}

std::string RoundMeter::displayText() const {
  return instruments::displayText(
      state_.shown, roundMeterDecimals(s_.DispFixPnt, s_.ValueStart, s_.ValueEnd, state_.shown));
}

double RoundMeter::angleOf(double v) const {
  const double span = kind_ == ScaleKind::Meter120 ? 120.0 : 270.0;
  return -span / 2 + span * (v - s_.ValueStart) / (s_.ValueEnd - s_.ValueStart);
}

RoundMeter::Geometry RoundMeter::scaleGeometry() const {
  const QRectF f = faceRect();
  Geometry g;
  if (kind_ == ScaleKind::Meter120) {
    const double h = f.height();
    g.scale = h / 104.0;
    g.pivot = QPointF(f.center().x(), f.bottom() + 0.38 * h);
    g.tickR = 1.1 * h;
    g.display = QRectF(0, 0, 56 * g.scale, 18 * g.scale);
    g.display.moveCenter(QPointF(f.center().x(), f.top() + 0.615 * h));
  } else {
    g.scale = std::min(f.width(), f.height()) / 200.0;
    g.pivot = f.center();
    g.tickR = 70 * g.scale;
    g.display = QRectF(0, 0, 60 * g.scale, 20 * g.scale);
    g.display.moveCenter(g.pivot + QPointF(0, 40 * g.scale));
  }
  return g;
}

QPointF RoundMeter::at(const Geometry& g, double a, double r) const { return polar(g.pivot, a, r); }

QPolygonF RoundMeter::pointerPolygon(const Geometry& g, double v) const {
  const double a = angleOf(v);
  const double half = (kind_ == ScaleKind::Meter120 ? 3 : 4) * g.scale;
  const double tip = g.tickR + (kind_ == ScaleKind::Meter120 ? 6 : 4) * g.scale;
  return QPolygonF({at(g, a - 90, half), at(g, a, tip), at(g, a + 90, half)});
}

QPolygonF RoundMeter::peakPolygon(const Geometry& g, double v) const {
  const double a = angleOf(v);
  const double r0 = g.tickR + 9 * g.scale, r1 = g.tickR + 15 * g.scale;
  const double da = 3.5 * g.scale / r1 / kDegToRad;
  return QPolygonF({at(g, a, r0), at(g, a - da, r1), at(g, a + da, r1)});
}

QPointF RoundMeter::pointerTip() const {
  const Geometry g = scaleGeometry();
  return pointerPolygon(g, state_.pointerValue())[1];
}

QFont RoundMeter::labelFont(const Geometry& g) const {
  QFont f = s_.Font;
  f.setPixelSize(std::max(7, static_cast<int>(std::lround((kind_ == ScaleKind::Meter120 ? 9 : 10) * g.scale))));
  return f;
}

QRectF RoundMeter::endLabelRect(bool end) const {
  const Geometry g = scaleGeometry();
  const int dec = labelDecimals(kind_, s_.ValueEnd - s_.ValueStart);
  const double v = end ? s_.ValueEnd : s_.ValueStart;
  const QFont f = labelFont(g);
  const QFontMetricsF fm(f);
  QRectF r(0, 0, fm.horizontalAdvance(label(v, dec)) + 4, fm.height());
  r.moveCenter(at(g, angleOf(v), g.tickR + 18 * g.scale));
  return r;
}

void RoundMeter::paintFace(QPainter& p, const QRect& face) {
  const Geometry g = scaleGeometry();
  paintFaceShape(p, face, s_.Shape, s_.ColBack, s_.ColShape, 10 * g.scale);
  p.save();
  p.setClipRect(face);
  // Colour zones just inside the ring of ticks, in the order min, mid, max.
  const struct {
    double a, b;
    QColor c;
  } zones[] = {{s_.ValueMinA, s_.ValueMinE, s_.ColMin},
               {s_.ValueMidA, s_.ValueMidE, s_.ColMid},
               {s_.ValueMaxA, s_.ValueMaxE, s_.ColMax}};
  const double zoneR = g.tickR - 3 * g.scale;
  const QRectF arcRect(g.pivot.x() - zoneR, g.pivot.y() - zoneR, 2 * zoneR, 2 * zoneR);
  for (const auto& z : zones) {
    if (z.a == z.b) continue;
    // Qt's arcs start at 3 o'clock and run counter-clockwise, in 1/16 degree.
    const double a0 = 90 - angleOf(z.a), a1 = 90 - angleOf(z.b);
    p.setPen(QPen(z.c, 5 * g.scale, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(arcRect, static_cast<int>(std::lround(a0 * 16)), static_cast<int>(std::lround((a1 - a0) * 16)));
  }
  // Ticks and labels.
  const double span = s_.ValueEnd - s_.ValueStart;
  const double divisionPx = std::abs(angleOf(s_.ValueStart + span / s_.ScalaPart) - angleOf(s_.ValueStart)) *
                            kDegToRad * g.tickR;
  const ScaleDiv div = divideScale(kind_, s_.ValueStart, s_.ValueEnd, s_.ScalaPart,
                                   minorTicksPerDivision(kind_, s_.ScalaPsub, s_.ScalaPart, divisionPx));
  p.setPen(QPen(s_.ColScala, 2, Qt::SolidLine, Qt::FlatCap));
  for (double v : div.major) p.drawLine(at(g, angleOf(v), g.tickR), at(g, angleOf(v), g.tickR + 9 * g.scale));
  p.setPen(QPen(s_.ColScala, 1, Qt::SolidLine, Qt::FlatCap));
  for (double v : div.minor) p.drawLine(at(g, angleOf(v), g.tickR), at(g, angleOf(v), g.tickR + 5 * g.scale));
  const QFont f = labelFont(g);
  p.setFont(f);
  p.setPen(s_.ColScala);
  for (double v : div.major) {
    QRectF r(0, 0, 40, 14 * g.scale + 2);
    r.moveCenter(at(g, angleOf(v), g.tickR + 18 * g.scale));
    p.drawText(r, Qt::AlignCenter, label(v, div.decimals));
  }
  // Caption under the display.
  QRectF cap(face.left(), g.display.bottom() + 2 * g.scale, face.width(), 14 * g.scale);
  QFont cf = s_.Font;
  cf.setPixelSize(std::max(8, static_cast<int>(std::lround(11 * g.scale))));
  p.setFont(cf);
  p.drawText(cap, Qt::AlignHCenter | Qt::AlignTop, s_.Caption);
  if (s_.Lamps.LedEnable) {
    const double m = 10 * g.scale, r = 4.5 * g.scale;
    const bool top = kind_ == ScaleKind::Meter120;
    const double y = top ? face.top() + m : face.bottom() - m;
    paintLamp(p, QPointF(face.left() + m, y), r, s_.Lamps.ColLed1, s_.Lamps.LedOn1);
    paintLamp(p, QPointF(face.right() - m, y), r, s_.Lamps.ColLed2, s_.Lamps.LedOn2);
  }
  p.restore();
}

void RoundMeter::paintMoving(QPainter& p, const QRect& face) {
  const Geometry g = scaleGeometry();
  p.save();
  p.setClipRect(face);
  p.setPen(Qt::NoPen);
  if (s_.Peak != PeakMode::ppNone) {
    p.setBrush(s_.ColPeakPtr);
    p.drawPolygon(peakPolygon(g, state_.peak));
  }
  p.setBrush(s_.ColPointer);
  p.drawPolygon(pointerPolygon(g, state_.pointerValue()));
  if (kind_ == ScaleKind::Meter270) {
    p.setBrush(s_.ColCircle);
    p.drawEllipse(g.pivot, 8 * g.scale, 8 * g.scale);
  }
  if (s_.DispEnable) display_.paint(p, g.display, displayCells(displayText(), display_.cellCount));
  paintFlashBoxes(p, state_, endLabelRect(false), endLabelRect(true), s_.ColPointer);
  p.restore();
}

MeterBase::Look RoundMeter::look() const {
  const Geometry g = scaleGeometry();
  Look l;
  l.pointer1 = devicePoint(pointerPolygon(g, state_.pointerValue())[1]);
  if (s_.Peak != PeakMode::ppNone) l.peak = devicePoint(peakPolygon(g, state_.peak)[0]);
  if (s_.DispEnable) l.text = displayText();
  l.startBox = state_.startBox;
  l.endBox = state_.endBox;
  return l;
}

QRegion RoundMeter::changedRegion(const Look& a, const Look& b) const {
  const Geometry g = scaleGeometry();
  const int pad = static_cast<int>(std::ceil(6 * g.scale)) + 2;
  QRegion r;
  if (a.pointer1 != b.pointer1 || a.peak != b.peak) {
    for (const Look* l : {&a, &b}) {
      r += QRect(l->pointer1, g.pivot.toPoint()).normalized().adjusted(-pad, -pad, pad, pad);
      if (s_.Peak != PeakMode::ppNone) r += QRect(l->peak, l->peak).adjusted(-3 * pad, -3 * pad, 3 * pad, 3 * pad);
    }
  }
  if (a.text != b.text) r += g.display.toAlignedRect().adjusted(-1, -1, 1, 1);
  if (a.startBox != b.startBox) r += endLabelRect(false).toAlignedRect().adjusted(-1, -1, 1, 1);
  if (a.endBox != b.endBox) r += endLabelRect(true).toAlignedRect().adjusted(-1, -1, 1, 1);
  // One rectangle: antialiased painting clipped to a many-rectangle region is slower
  // in Qt's raster engine than repainting the little extra in between.
  return QRegion(r.boundingRect() & faceRect());
}

// ---------------------------------------------------------------- dial

TMeter360::TMeter360(QWidget* parent) : MeterBase(parent) {
  p1_.rangeFlags = p2_.rangeFlags = false;
  setSettings(s_);
}

void TMeter360::setSettings(const DialSettings& s) {
  s_ = s;
  s_.Damping1 = std::clamp(s_.Damping1, 0, 50);
  s_.Damping2 = std::clamp(s_.Damping2, 0, 50);
  frame_ = s_.Frame;
  p1_.valueStart = s_.ValueStart1;
  p1_.valueEnd = s_.ValueEnd1;
  p1_.damping = s_.Damping1;
  p2_.valueStart = s_.ValueStart2;
  p2_.valueEnd = s_.ValueEnd2;
  p2_.damping = s_.Damping2;
  p2_.peakMode = s_.Peak;  // the peak pointer follows pointer 2
  p2_.dampPeak = s_.DampPeak;
  settingsChanged();
}

void TMeter360::setValue1(double v) {
  if (p1_.set(v)) runStep();
}
void TMeter360::setValue2(double v) {
  if (p2_.set(v)) runStep();
}

double TMeter360::angleOf1(double v) const {
  return 180.0 + 360.0 * (v - s_.ValueStart1) / (s_.ValueEnd1 - s_.ValueStart1);
}
double TMeter360::angleOf2(double v) const {
  return 180.0 + 360.0 * (v - s_.ValueStart2) / (s_.ValueEnd2 - s_.ValueStart2);
}

QPointF TMeter360::centre() const { return QRectF(faceRect()).center(); }
double TMeter360::unit() const {
  const QRect f = faceRect();
  return std::min(f.width(), f.height()) / 200.0;
}

QPolygonF TMeter360::pointerPolygon(double a, double length, double half) const {
  const QPointF c = centre();
  return QPolygonF({polar(c, a - 90, half), polar(c, a, length), polar(c, a + 90, half),
                    polar(c, a + 180, half * 2)});
}

QPointF TMeter360::pointerTip(int which) const {
  const double k = unit();
  return which == 1 ? pointerPolygon(angleOf1(p1_.shown), 78 * k, 4 * k)[1]
                    : pointerPolygon(angleOf2(p2_.shown), 50 * k, 3.5 * k)[1];
}

void TMeter360::paintFace(QPainter& p, const QRect& face) {
  const double k = unit();
  const QPointF c = centre();
  paintFaceShape(p, face, s_.Shape, s_.ColBack, s_.ColShape, 10 * k);
  auto at = [&c](double ang, double r) { return polar(c, ang, r); };
  QFont f = s_.Font;
  f.setPixelSize(std::max(7, static_cast<int>(std::lround(10 * k))));
  p.setFont(f);
  auto drawScale = [&](double start, double end, int parts, int psub, const QColor& scala,
                       const QColor& font, double r0, double r1, double labelR, bool outer) {
    const int minor = minorTicksPerDivision(ScaleKind::Meter360, psub, parts, 0);
    const ScaleDiv div = divideScale(ScaleKind::Meter360, start, end, parts, minor);
    auto angle = [&](double v) { return 180.0 + 360.0 * (v - start) / (end - start); };
    p.setPen(QPen(scala, 2, Qt::SolidLine, Qt::FlatCap));
    for (double v : div.major) p.drawLine(at(angle(v), r0), at(angle(v), r1));
    p.setPen(QPen(scala, 1, Qt::SolidLine, Qt::FlatCap));
    const double mr = outer ? r0 + (r1 - r0) * 0.5 : r1 - (r1 - r0) * 0.5;
    for (double v : div.minor) p.drawLine(at(angle(v), outer ? r0 : mr), at(angle(v), outer ? mr : r1));
    p.setPen(font);
    for (double v : div.major) {
      QRectF r(0, 0, 30 * k, 12 * k);
      r.moveCenter(at(angle(v), labelR));
      p.drawText(r, Qt::AlignCenter, label(v, div.decimals));
    }
  };
  drawScale(s_.ValueStart1, s_.ValueEnd1, s_.ScalaPart1, s_.ScalaPsub1, s_.ColScala1, s_.ColFont1,
            72 * k, 80 * k, 89 * k, true);
  drawScale(s_.ValueStart2, s_.ValueEnd2, s_.ScalaPart2, s_.ScalaPsub2, s_.ColScala2, s_.ColFont2,
            44 * k, 52 * k, 35 * k, false);
  QFont cf = s_.Font;
  cf.setPixelSize(std::max(7, static_cast<int>(std::lround(9 * k))));
  p.setFont(cf);
  p.setPen(s_.ColCaption);
  p.drawText(QRectF(c.x() - 40 * k, c.y() - 24 * k, 80 * k, 11 * k), Qt::AlignCenter, s_.Caption1);
  p.drawText(QRectF(c.x() - 40 * k, c.y() + 13 * k, 80 * k, 11 * k), Qt::AlignCenter, s_.Caption2);
  const double m = 10 * k, r = 4.5 * k;
  const QPointF corners[4] = {{face.left() + m, face.top() + m}, {face.right() - m, face.top() + m},
                              {face.left() + m, face.bottom() - m}, {face.right() - m, face.bottom() - m}};
  for (int i = 0; i < 4; ++i)
    if (i < 2 ? s_.LedEnable1 : s_.LedEnable2) paintLamp(p, corners[i], r, s_.ColLed[i], s_.LedOn[i]);
}

void TMeter360::paintMoving(QPainter& p, const QRect& face) {
  const double k = unit();
  p.save();
  p.setClipRect(face);
  p.setPen(Qt::NoPen);
  p.setBrush(s_.ColPointer1);
  p.drawPolygon(pointerPolygon(angleOf1(p1_.shown), 78 * k, 4 * k));
  p.setBrush(s_.ColPointer2);
  p.drawPolygon(pointerPolygon(angleOf2(p2_.shown), 50 * k, 3.5 * k));
  p.setBrush(s_.ColCircle);
  p.drawEllipse(centre(), 7 * k, 7 * k);
  p.restore();
}

MeterBase::Look TMeter360::look() const {
  Look l;
  l.pointer1 = pointerTip(1).toPoint();
  l.pointer2 = pointerTip(2).toPoint();
  return l;
}

QRegion TMeter360::changedRegion(const Look& a, const Look& b) const {
  const QPoint c = centre().toPoint();
  const int pad = static_cast<int>(std::ceil(9 * unit())) + 2;
  QRegion r;
  for (const Look* l : {&a, &b})
    for (const QPoint& tip : {l->pointer1, l->pointer2})
      r += QRect(tip, c).normalized().adjusted(-pad, -pad, pad, pad);
  return QRegion(r.boundingRect() & faceRect());
}

}  // namespace instruments
