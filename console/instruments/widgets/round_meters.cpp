#include "round_meters.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

namespace instruments {

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// The face inside its 1-pixel rim.
QPainterPath insideRim(const QRectF& face, MeterShape shape, double radius) {
  QPainterPath path;
  const QRectF r = face.adjusted(1, 1, -1, -1);
  if (shape == MeterShape::smtRect) path.addRect(r);
  else path.addRoundedRect(r, radius, radius);
  return path;
}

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
  geometry_.invalidate();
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

namespace {
// How far a w x h box reaches towards or away from a centre when it stands in
// the direction `angleDeg` (degrees clockwise from straight up).
double radialReach(const QSizeF& box, double angleDeg) {
  return box.width() / 2 * std::abs(std::sin(angleDeg * kDegToRad)) +
         box.height() / 2 * std::abs(std::cos(angleDeg * kDegToRad));
}

QSizeF textBox(const QFontMetricsF& fm, const QString& text) {
  return QSizeF(fm.horizontalAdvance(text), fm.height());
}

// The pixels a needle from `pivot` to `tip` may cover, `pad` around it: a few
// boxes along it rather than one box from end to end, so that a needle
// standing across the face does not take the whole face into the repaint.
QRegion needleRegion(const QPoint& pivot, const QPoint& tip, int pad) {
  constexpr int kPieces = 4;
  QRegion r;
  for (int i = 0; i < kPieces; ++i) {
    const QPoint a = pivot + (tip - pivot) * i / kPieces;
    const QPoint b = pivot + (tip - pivot) * (i + 1) / kPieces;
    r += QRect(a, b).normalized().adjusted(-pad, -pad, pad, pad);
  }
  return r;
}

// What to repaint of `changed` on `face`: one rectangle while the region's
// own rectangles fill at least half of it (the raster engine paints a clip of
// many rectangles slower than a little extra), else the region itself (two
// needles far apart: the face between them stays as it is).
QRegion repaintRegion(const QRegion& changed, const QRect& face) {
  const QRect box = changed.boundingRect() & face;
  qint64 area = 0;
  for (const QRect& x : changed) area += static_cast<qint64>(x.width()) * x.height();
  if (2 * area >= static_cast<qint64>(box.width()) * box.height()) return QRegion(box);
  return changed & face;
}

QRectF centredBox(const QPointF& centre, const QSizeF& size) {
  QRectF r(QPointF(), size);
  r.moveCenter(centre);
  return r;
}

// The largest pixel size, from `pixels` down to 6, at which `text` fits `width`.
QFont fitted(QFont f, int pixels, const QString& text, double width) {
  for (; pixels > 6; --pixels) {
    f.setPixelSize(pixels);
    if (QFontMetricsF(f).horizontalAdvance(text) <= width) break;
  }
  f.setPixelSize(pixels);
  return f;
}

// 1-pixel lines are drawn without antialiasing, so that they keep their colour
// instead of spreading grey over two pixels.
void drawCrisp(QPainter& p, const std::vector<QLineF>& lines, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(colour, 1, Qt::SolidLine, Qt::FlatCap));
  for (const QLineF& l : lines) p.drawLine(l);
  p.restore();
}
}  // namespace

// Radial layout of a round meter, from the pivot outwards, in logical units
// (`scale` pixels each): the colour zones just inside the tick ring, the major
// ticks (9 long), the peak pointer (from 10 to 16), then the labels, each
// starting 1 further out whatever its width and direction. The tick ring is
// made as large as the face allows with every label inside it.
RoundMeter::Geometry RoundMeter::makeGeometry() const {
  const QRectF f = faceRect();
  Geometry g;
  double nominalR;
  if (kind_ == ScaleKind::Meter120) {
    const double h = f.height();
    g.scale = h / 104.0;
    g.pivot = QPointF(f.center().x(), f.bottom() + 0.38 * h);
    nominalR = 1.1 * h;
    g.display = QRectF(0, 0, 56 * g.scale, 18 * g.scale);
    g.display.moveCenter(QPointF(f.center().x(), f.top() + 0.615 * h));
  } else {
    g.scale = std::min(f.width(), f.height()) / 200.0;
    g.pivot = f.center();
    nominalR = 70 * g.scale;
    g.display = QRectF(0, 0, 60 * g.scale, 20 * g.scale);
    g.display.moveCenter(g.pivot + QPointF(0, 40 * g.scale));
  }
  g.labelFont = s_.Font;
  g.labelFont.setPixelSize(
      std::max(7, static_cast<int>(std::lround((kind_ == ScaleKind::Meter120 ? 9 : 10) * g.scale))));
  const QFontMetricsF fm(g.labelFont);
  const double span = s_.ValueEnd - s_.ValueStart;
  const double divisionPx = std::abs(angleOf(s_.ValueStart + span / s_.ScalaPart) - angleOf(s_.ValueStart)) *
                            kDegToRad * nominalR;
  g.div = divideScale(kind_, s_.ValueStart, s_.ValueEnd, s_.ScalaPart,
                      minorTicksPerDivision(kind_, s_.ScalaPsub, s_.ScalaPart, divisionPx));
  const QRectF inside = f.adjusted(2, 2, -2, -2);  // clear of the rim
  for (double r = nominalR; r > 0.5 * nominalR; r -= 1) {
    g.tickR = r;
    g.labels.clear();
    bool fits = true;
    for (double v : g.div.major) {
      const QString text = label(v, g.div.decimals);
      const QSizeF box = textBox(fm, text);
      const double a = angleOf(v);
      const QRectF rect = centredBox(at(g, a, r + 17 * g.scale + radialReach(box, a)), box);
      fits = fits && inside.contains(rect);
      g.labels.push_back({v, text, rect});
    }
    if (fits) break;
  }
  // The caption under the display, as wide as the face.
  g.captionFont = s_.Font;
  g.captionFont.setPixelSize(std::max(8, static_cast<int>(std::lround(11 * g.scale))));
  const QSizeF cap = textBox(QFontMetricsF(g.captionFont), s_.Caption);
  g.caption = QRectF(g.pivot.x() - cap.width() / 2, g.display.bottom() + 2 * g.scale, cap.width(), cap.height());
  if (kind_ == ScaleKind::Meter120) g.caption.moveLeft(f.center().x() - cap.width() / 2);
  return g;
}

const RoundMeter::Geometry& RoundMeter::scaleGeometry() const {
  return geometry_.get(size(), [this] { return makeGeometry(); });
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
  const double r0 = g.tickR + 10 * g.scale, r1 = g.tickR + 16 * g.scale;
  const double da = 3.5 * g.scale / r1 / kDegToRad;
  return QPolygonF({at(g, a, r0), at(g, a - da, r1), at(g, a + da, r1)});
}

std::vector<QLineF> RoundMeter::tickLines(const Geometry& g) const {
  std::vector<QLineF> lines;
  for (double v : g.div.major) lines.emplace_back(at(g, angleOf(v), g.tickR), at(g, angleOf(v), g.tickR + 9 * g.scale));
  for (double v : g.div.minor) lines.emplace_back(at(g, angleOf(v), g.tickR), at(g, angleOf(v), g.tickR + 5 * g.scale));
  return lines;
}

QPointF RoundMeter::pointerTip() const {
  const Geometry& g = scaleGeometry();
  return pointerPolygon(g, state_.pointerValue())[1];
}

QRectF RoundMeter::endLabelRect(bool end) const {
  const Geometry& g = scaleGeometry();
  const QRectF& r = end ? g.labels.back().rect : g.labels.front().rect;
  return r.adjusted(-2, 0, 2, 0);
}

FaceLayout RoundMeter::faceLayout() const {
  const Geometry& g = scaleGeometry();
  FaceLayout l;
  l.face = faceRect();
  l.inside = insideRim(l.face, s_.Shape, 10 * g.scale);
  for (const Label& lab : g.labels) {
    l.labels.push_back(lab.rect);
    if (s_.Peak != PeakMode::ppNone) l.peaks.push_back(peakPolygon(g, lab.value));
  }
  if (!s_.Caption.isEmpty()) l.captions.push_back(g.caption);
  l.ticks = tickLines(g);
  return l;
}

void RoundMeter::paintFace(QPainter& p, const QRect& face) {
  const Geometry& g = scaleGeometry();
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
  p.setPen(QPen(s_.ColScala, 2, Qt::SolidLine, Qt::FlatCap));
  const std::vector<QLineF> ticks = tickLines(g);
  const std::size_t majors = g.div.major.size();
  for (std::size_t i = 0; i < majors; ++i) p.drawLine(ticks[i]);
  drawCrisp(p, std::vector<QLineF>(ticks.begin() + static_cast<std::ptrdiff_t>(majors), ticks.end()), s_.ColScala);
  p.setFont(g.labelFont);
  p.setPen(s_.ColScala);
  for (const Label& l : g.labels) p.drawText(l.rect, Qt::AlignCenter, l.text);
  // Caption under the display.
  p.setFont(g.captionFont);
  p.drawText(g.caption, Qt::AlignCenter, s_.Caption);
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
  const Geometry& g = scaleGeometry();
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
  const Geometry& g = scaleGeometry();
  Look l;
  l.pointer1 = devicePoint(pointerPolygon(g, state_.pointerValue())[1]);
  if (s_.Peak != PeakMode::ppNone) l.peak = devicePoint(peakPolygon(g, state_.peak)[0]);
  if (s_.DispEnable) l.text = displayText();
  l.startBox = state_.startBox;
  l.endBox = state_.endBox;
  return l;
}

QRegion RoundMeter::changedRegion(const Look& a, const Look& b) const {
  const Geometry& g = scaleGeometry();
  const int pad = static_cast<int>(std::ceil(6 * g.scale)) + 2;
  QRegion r;
  if (a.pointer1 != b.pointer1 || a.peak != b.peak) {
    for (const Look* l : {&a, &b}) {
      r += needleRegion(g.pivot.toPoint(), l->pointer1, pad);
      if (s_.Peak != PeakMode::ppNone) r += QRect(l->peak, l->peak).adjusted(-3 * pad, -3 * pad, 3 * pad, 3 * pad);
    }
  }
  if (a.text != b.text) r += g.display.toAlignedRect().adjusted(-1, -1, 1, 1);
  if (a.startBox != b.startBox) r += endLabelRect(false).toAlignedRect().adjusted(-1, -1, 1, 1);
  if (a.endBox != b.endBox) r += endLabelRect(true).toAlignedRect().adjusted(-1, -1, 1, 1);
  return repaintRegion(r, faceRect());
}

// ---------------------------------------------------------------- dial

TMeter360::TMeter360(QWidget* parent) : MeterBase(parent) {
  p1_.rangeFlags = p2_.rangeFlags = false;
  setSettings(s_);
}

void TMeter360::setSettings(const DialSettings& s) {
  s_ = s;
  geometry_.invalidate();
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

// Radial layout of the dial, in logical units (k pixels each) from the hub
// (radius 7): the inner scale's ticks from 52 to 60 with its labels inside
// them, ending 2 short of the ticks; the outer scale's ticks from 72 to 80 with
// its labels outside, starting 2 beyond. Pointer 1 reaches 78, pointer 2 58.
// The captions stand above and below the hub, between it and the inner labels,
// in the largest font up to 9 units that keeps them clear of those labels.
void TMeter360::buildScales(Geometry& g) const {
  const double k = g.k;
  g.labels.clear();
  for (int i = 0; i < 2; ++i) g.majorTicks[i].clear(), g.minorTicks[i].clear();
  g.labelFont = s_.Font;
  g.labelFont.setPixelSize(std::max(7, static_cast<int>(std::lround(10 * unit()))));
  const QFontMetricsF fm(g.labelFont);
  struct ScaleSide {
    double start, end;
    int parts, psub;
    QColor font;
    double r0, r1;
    bool outer;
  } sides[2] = {{s_.ValueStart1, s_.ValueEnd1, s_.ScalaPart1, s_.ScalaPsub1, s_.ColFont1, 72 * k, 80 * k, true},
                {s_.ValueStart2, s_.ValueEnd2, s_.ScalaPart2, s_.ScalaPsub2, s_.ColFont2, 52 * k, 60 * k, false}};
  for (int i = 0; i < 2; ++i) {
    const ScaleSide& sd = sides[i];
    const ScaleDiv div = divideScale(ScaleKind::Meter360, sd.start, sd.end, sd.parts,
                                     minorTicksPerDivision(ScaleKind::Meter360, sd.psub, sd.parts, 0));
    auto angle = [&](double v) { return 180.0 + 360.0 * (v - sd.start) / (sd.end - sd.start); };
    const double mid = (sd.r0 + sd.r1) / 2;
    for (double v : div.major)
      g.majorTicks[i].emplace_back(polar(g.centre, angle(v), sd.r0), polar(g.centre, angle(v), sd.r1));
    for (double v : div.minor)
      g.minorTicks[i].emplace_back(polar(g.centre, angle(v), sd.outer ? sd.r0 : mid),
                                   polar(g.centre, angle(v), sd.outer ? mid : sd.r1));
    for (double v : div.major) {
      const QString text = label(v, div.decimals);
      const QSizeF box = textBox(fm, text);
      const double a = angle(v);
      const double r = sd.outer ? sd.r1 + 2 * k + radialReach(box, a) : sd.r0 - 2 * k - radialReach(box, a);
      g.labels.push_back({text, centredBox(polar(g.centre, a, r), box), sd.font, !sd.outer});
    }
  }
}

TMeter360::Geometry TMeter360::makeGeometry() const {
  Geometry g;
  g.centre = centre();
  // The whole layout shrinks, a pixel of radius at a time, until every outer
  // label stands clear of the rim.
  QPainterPath inside = insideRim(faceRect(), s_.Shape, 10 * unit());
  for (double k = unit(); k > 0.7 * unit(); k -= 1.0 / 80) {
    g.k = k;
    buildScales(g);
    bool fits = true;
    for (const Text& t : g.labels) fits = fits && inside.contains(t.rect.adjusted(-1, -1, 1, 1));
    if (fits) break;
  }
  const double k = g.k;
  std::vector<QRectF> innerLabels;
  for (const Text& t : g.labels)
    if (t.inner) innerLabels.push_back(t.rect);
  // Captions: in the band between the hub and the nearest inner label straight
  // above (below) it, as wide as the inner labels beside that band allow.
  const QString captions[2] = {s_.Caption1, s_.Caption2};
  const int pixels = std::max(6, static_cast<int>(std::lround(9 * unit())));
  for (int i = 0; i < 2; ++i) {
    const double sign = i == 0 ? -1 : 1;
    const double nearY = 9 * k;  // clear of the hub
    double farY = 50 * k;
    for (const QRectF& r : innerLabels) {
      if (r.left() > g.centre.x() || r.right() < g.centre.x()) continue;
      const double y = sign < 0 ? g.centre.y() - r.bottom() : r.top() - g.centre.y();
      if (y > nearY) farY = std::min(farY, y - 1);
    }
    const double midY = (nearY + farY) / 2;
    QFont f = s_.Font;
    f.setPixelSize(pixels);
    const double h = QFontMetricsF(f).height();
    const QRectF band(g.centre.x() - 60 * k, g.centre.y() + sign * midY - h / 2, 120 * k, h);
    double half = 50 * k;
    for (const QRectF& r : innerLabels)
      if (r.intersects(band))
        half = std::min(half, std::abs((r.center().x() < g.centre.x() ? r.right() : r.left()) - g.centre.x()));
    g.captionFont[i] = fitted(s_.Font, pixels, captions[i], 2 * half - 2 * k);
    const QSizeF box = textBox(QFontMetricsF(g.captionFont[i]), captions[i]);
    g.caption[i] = centredBox(QPointF(g.centre.x(), g.centre.y() + sign * midY), box);
  }
  return g;
}

const TMeter360::Geometry& TMeter360::geometry() const {
  return geometry_.get(size(), [this] { return makeGeometry(); });
}

QPolygonF TMeter360::pointerPolygon(double a, double length, double half) const {
  const QPointF c = centre();
  return QPolygonF({polar(c, a - 90, half), polar(c, a, length), polar(c, a + 90, half),
                    polar(c, a + 180, half * 2)});
}

QPointF TMeter360::pointerTip(int which) const {
  const double k = geometry().k;
  return which == 1 ? pointerPolygon(angleOf1(p1_.shown), 78 * k, 4 * k)[1]
                    : pointerPolygon(angleOf2(p2_.shown), 58 * k, 3.5 * k)[1];
}

FaceLayout TMeter360::faceLayout() const {
  const Geometry& g = geometry();
  FaceLayout l;
  l.face = faceRect();
  l.inside = insideRim(l.face, s_.Shape, 10 * g.k);
  for (const Text& t : g.labels) l.labels.push_back(t.rect);
  for (int i = 0; i < 2; ++i) {
    if (!(i == 0 ? s_.Caption1 : s_.Caption2).isEmpty()) l.captions.push_back(g.caption[i]);
    l.ticks.insert(l.ticks.end(), g.majorTicks[i].begin(), g.majorTicks[i].end());
    l.ticks.insert(l.ticks.end(), g.minorTicks[i].begin(), g.minorTicks[i].end());
  }
  return l;
}

void TMeter360::paintFace(QPainter& p, const QRect& face) {
  const Geometry& g = geometry();
  paintFaceShape(p, face, s_.Shape, s_.ColBack, s_.ColShape, 10 * g.k);
  const QColor scala[2] = {s_.ColScala1, s_.ColScala2};
  for (int i = 0; i < 2; ++i) {
    p.setPen(QPen(scala[i], 2, Qt::SolidLine, Qt::FlatCap));
    for (const QLineF& l : g.majorTicks[i]) p.drawLine(l);
    drawCrisp(p, g.minorTicks[i], scala[i]);
  }
  p.setFont(g.labelFont);
  for (const Text& t : g.labels) {
    p.setPen(t.colour);
    p.drawText(t.rect, Qt::AlignCenter, t.text);
  }
  const double m = 10 * g.k, r = 4.5 * g.k;
  const QPointF corners[4] = {{face.left() + m, face.top() + m}, {face.right() - m, face.top() + m},
                              {face.left() + m, face.bottom() - m}, {face.right() - m, face.bottom() - m}};
  for (int i = 0; i < 4; ++i)
    if (i < 2 ? s_.LedEnable1 : s_.LedEnable2) paintLamp(p, corners[i], r, s_.ColLed[i], s_.LedOn[i]);
}

void TMeter360::paintMoving(QPainter& p, const QRect& face) {
  const Geometry& g = geometry();
  const double k = g.k;
  p.save();
  p.setClipRect(face);
  p.setPen(Qt::NoPen);
  p.setBrush(s_.ColPointer1);
  p.drawPolygon(pointerPolygon(angleOf1(p1_.shown), 78 * k, 4 * k));
  p.setBrush(s_.ColPointer2);
  p.drawPolygon(pointerPolygon(angleOf2(p2_.shown), 58 * k, 3.5 * k));
  p.setBrush(s_.ColCircle);
  p.drawEllipse(g.centre, 7 * k, 7 * k);
  // The captions stay readable over the pointers that pass under them.
  p.setPen(s_.ColCaption);
  const QString captions[2] = {s_.Caption1, s_.Caption2};
  for (int i = 0; i < 2; ++i) {
    p.setFont(g.captionFont[i]);
    p.drawText(g.caption[i], Qt::AlignCenter, captions[i]);
  }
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
    for (const QPoint& tip : {l->pointer1, l->pointer2}) r += needleRegion(c, tip, pad);
  return repaintRegion(r, faceRect());
}

}  // namespace instruments
