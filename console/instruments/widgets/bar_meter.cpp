/*
 * Paints a vertical bar meter, a horizontal segment gauge and an embossed title, repainting as
 * little as possible. For the bar meter, a new value goes into the meter state, look() records
 * what is visible, and changedRegion() turns the difference between two such records into the area
 * to redraw. Painting, look() and changedRegion() take their rows from rowOf(), so they agree to
 * the pixel. The gauge keeps its own damped percentage, moved on by setValue() and by clock steps,
 * and redraws just the segments whose state flips.
 */
#include "bar_meter.h"

#include <QPaintEvent>
#include <cmath>

namespace instruments {

// ---------------------------------------------------------------- bar meter

TMeterPanelV::TMeterPanelV(QWidget* parent) : MeterBase(parent) { setSettings(s_); }

// Out-of-range settings are clamped rather than refused. ScalaPart must be at least 1 because
// paintFace() divides the bar height by it. s_ has to be stored before displayCells() runs, since
// the cell count is derived from it.
void TMeterPanelV::setSettings(const BarMeterSettings& s) {
  s_ = s;
  s_.ScalaPart = std::clamp(s_.ScalaPart, 1, 20);
  frame_ = s_.Frame;
  state_.valueStart = s_.ValueStart;
  state_.valueEnd = s_.ValueEnd;
  state_.damping = std::clamp(s_.Damping, 0, 10);
  state_.peakMode = s_.Peak;
  state_.dampPeak = std::clamp(s_.DampPeak, 0, 1000);
  display_.cellCount = displayCells();
  display_.colors = s_.Display;
  settingsChanged();
}

int TMeterPanelV::displayCells() const {
  // The sign does not matter: -1000..0 gets five cells just as 0..1000 does, while -999..999 gets
  // four.
  return (std::abs(s_.ValueEnd) >= 1000 || std::abs(s_.ValueStart) >= 1000) ? 5 : 4;
}

void TMeterPanelV::setValue(double v) {
  if (state_.set(v)) runStep();
}

std::string TMeterPanelV::displayText() const {
  // The namespace is spelled out because inside the class the plain name finds this member, which
  // takes no arguments.
  return instruments::displayText(state_.shown,
                                  barMeterDecimals(s_.DispFixPnt, s_.ValueEnd, state_.shown));
}

QRectF TMeterPanelV::displayRect() const {
  const QRect f = faceRect();
  return QRectF(f.left() + 6, f.top() + 5, f.width() - 12, 22);
}

QRect TMeterPanelV::barRect() const {
  const QRect f = faceRect();
  // Leaves 52 pixels above the bar and 46 below it, so a face 300 pixels high gets a bar of 202.
  return QRect(f.left() + 8, f.top() + 52, 16, f.height() - 52 - 46);
}

// Works in whole hundredths, cut off rather than rounded, and in 64 bits so that the product with
// the height has room. With 0..100 on a bar 200 high, 25 gives 2500 * 200 / 10000 = 50 rows above
// the lower edge. Values outside the range are not clamped and give rows outside the bar.
int TMeterPanelV::rowOf(double v) const {
  const QRect b = barRect();
  const long long sh = static_cast<long long>(s_.ValueStart * 100);
  const long long eh = static_cast<long long>(s_.ValueEnd * 100);
  const long long vh = static_cast<long long>(v * 100);
  // Ends that fall on the same hundredth would divide by zero, so each value then sits on the
  // lower edge. QRect::bottom() is the last row inside, hence the + 1.
  if (eh == sh) return b.bottom() + 1;
  return b.bottom() + 1 - static_cast<int>((vh - sh) * b.height() / (eh - sh));
}

QRectF TMeterPanelV::endLabelRect(bool end) const {
  const QFontMetricsF fm(s_.Font);
  const int dec = labelDecimals(ScaleKind::BarMeter, s_.ValueEnd - s_.ValueStart);
  const QString text = QString::fromStdString(scaleLabel(end ? s_.ValueEnd : s_.ValueStart, dec));
  const double y = rowOf(end ? s_.ValueEnd : s_.ValueStart);
  // The offset of 15 equals the 4 + 11 that paintFace() uses for its labels; change them together
  // or the flash boxes slip off the end labels.
  return QRectF(barRect().right() + 15, y - fm.height() / 2, fm.horizontalAdvance(text) + 3,
                fm.height());
}

QPointF TMeterPanelV::peakTip() const {
  return QPointF(faceRect().right() - 9, rowOf(state_.peak));
}

void TMeterPanelV::paintFace(QPainter& p, const QRect& face) {
  p.setPen(QPen(s_.ColShape, 1));
  p.setBrush(s_.ColBack);
  // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the face.
  const QRectF r = QRectF(face).adjusted(0.5, 0.5, -0.5, -0.5);
  if (s_.Shape == MeterShape::smtRect) p.drawRect(r);
  else p.drawRoundedRect(r, 8, 8);

  p.setFont(s_.FontCapt);
  p.setPen(s_.ColFontCapt);
  p.drawText(QRectF(face.left(), face.top() + 30, face.width(), 18), Qt::AlignCenter, s_.TextName);
  const QRect b = barRect();
  p.drawText(QRectF(face.left(), b.bottom() + 10, face.width(), 18), Qt::AlignCenter, s_.Caption);

  // The height of one division decides whether automatic minor ticks fit.
  const double divisionPx = static_cast<double>(b.height()) / s_.ScalaPart;
  const ScaleDiv div = divideScale(ScaleKind::BarMeter, s_.ValueStart, s_.ValueEnd, s_.ScalaPart,
                                   minorTicksPerDivision(ScaleKind::BarMeter, s_.ScalaPsub, s_.ScalaPart, divisionPx));
  const int x0 = b.right() + 4;
  // Ticks are whole-pixel rectangles, so antialiasing is off for them and comes back for the round
  // lamps.
  p.setRenderHint(QPainter::Antialiasing, false);
  for (double v : div.major) p.fillRect(x0, rowOf(v) - 1, 9, 2, s_.ColScala);
  for (double v : div.minor) p.fillRect(x0, rowOf(v), 5, 1, s_.ColScala);
  p.setFont(s_.Font);
  p.setPen(s_.ColFont);
  const QFontMetricsF fm(s_.Font);
  for (double v : div.major)
    p.drawText(QRectF(x0 + 11, rowOf(v) - fm.height() / 2, face.right() - x0 - 11, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(scaleLabel(v, div.decimals)));
  p.setRenderHint(QPainter::Antialiasing);
  if (s_.Lamps.LedEnable) {
    const double y = face.bottom() - 10;
    paintLamp(p, QPointF(face.left() + face.width() / 3.0, y), 4.5, s_.Lamps.ColLed1, s_.Lamps.LedOn1);
    paintLamp(p, QPointF(face.left() + 2 * face.width() / 3.0, y), 4.5, s_.Lamps.ColLed2, s_.Lamps.LedOn2);
  }
}

void TMeterPanelV::paintMoving(QPainter& p, const QRect&) {
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect b = barRect();
  const int top = rowOf(state_.pointerValue());
  const struct {
    double a, b;
    QColor c;
  } parts[] = {{s_.ValueStart, s_.ValueMin, s_.ColMin},
               {s_.ValueMin, s_.ValueMid, s_.ColMid},
               {s_.ValueMid, s_.ValueEnd, s_.ColMax}};
  // Each part is split at the bar's top. For a part on rows 100 to 150, a top at 120 dims 100 to
  // 120 and lights the rest; a top at 80 lights it all and one at 170 dims it all.
  for (const auto& part : parts) {
    const int y0 = rowOf(part.b), y1 = rowOf(part.a);  // y0 above y1
    // Skips empty parts, such as the first one when ValueMin equals ValueStart, and guarantees the
    // ordered bounds that std::clamp requires.
    if (y1 <= y0) continue;
    const int lit = std::clamp(top, y0, y1);
    if (lit > y0) p.fillRect(b.left(), y0, b.width(), lit - y0, dimmed(part.c, s_.ColAnd));
    if (y1 > lit) p.fillRect(b.left(), lit, b.width(), y1 - lit, part.c);
  }
  p.setRenderHint(QPainter::Antialiasing);
  // Peak marker: a small triangle at the right edge, pointing left.
  const QRect f = faceRect();
  if (s_.Peak != PeakMode::ppNone) {
    // Clear the peak column of the previous marker (it is not in the cached face).
    p.fillRect(QRectF(f.right() - 10, b.top() - 8, 8, b.height() + 16), s_.ColBack);
    const QPointF tip = peakTip();
    p.setPen(Qt::NoPen);
    p.setBrush(s_.ColPeakPtr);
    p.drawPolygon(QPolygonF({tip, tip + QPointF(7, -4), tip + QPointF(7, 4)}));
  }
  // Qualified for the same reason as in displayText(): the member displayCells() hides the free
  // function.
  if (s_.DispEnable) display_.paint(p, displayRect(), instruments::displayCells(displayText(), display_.cellCount));
  paintFlashBoxes(p, state_, endLabelRect(false), endLabelRect(true), s_.ColPointer);
}

// Peak and text are filled in just when they are shown, so a hidden one stays equal between two
// looks and causes no repaint. Only the y of pointer1 carries information.
MeterBase::Look TMeterPanelV::look() const {
  Look l;
  l.pointer1 = QPoint(0, rowOf(state_.pointerValue()));
  if (s_.Peak != PeakMode::ppNone) l.peak = peakTip().toPoint();
  if (s_.DispEnable) l.text = displayText();
  l.startBox = state_.startBox;
  l.endBox = state_.endBox;
  return l;
}

QRegion TMeterPanelV::changedRegion(const Look& a, const Look& b) const {
  const QRect f = faceRect();
  const QRect bar = barRect();
  QRegion r;
  if (a.pointer1 != b.pointer1) {
    // Only the rows between the old and the new top of the bar change colour.
    const int y0 = std::min(a.pointer1.y(), b.pointer1.y()), y1 = std::max(a.pointer1.y(), b.pointer1.y());
    // One spare row is added above: a move between rows 100 and 120 redraws 99 to 120.
    r += QRect(bar.left(), y0 - 1, bar.width(), y1 - y0 + 2);
  }
  // Both positions are needed, the old one to erase the marker and the new one to draw it.
  if (a.peak != b.peak)
    for (const Look* l : {&a, &b}) r += QRect(f.right() - 10, l->peak.y() - 6, 9, 13);
  if (a.text != b.text) r += displayRect().toAlignedRect();
  if (a.startBox != b.startBox) r += endLabelRect(false).toAlignedRect().adjusted(-1, -1, 1, 1);
  if (a.endBox != b.endBox) r += endLabelRect(true).toAlignedRect().adjusted(-1, -1, 1, 1);
  return r;
}

// ---------------------------------------------------------------- gauge

TGaugeGp::TGaugeGp(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent() has to cover the whole exposed area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ClockCore::global().attach(this);
}

// Pairs with the attach in the constructor, so that the clock does not step a destroyed gauge.
TGaugeGp::~TGaugeGp() { ClockCore::global().detach(this); }

void TGaugeGp::setSettings(const GaugeSettings& s) {
  s_ = s;
  s_.Damping = std::clamp(s_.Damping, 0, 10);
  // The stored value must fit the new range before refresh() uses it. std::clamp requires ValueMin
  // not to exceed ValueMax.
  value_ = std::clamp(value_, s_.ValueMin, s_.ValueMax);
  refresh();
  // refresh() marks just the segments that flip, but new colours or sizes concern the whole
  // widget.
  update();
}

QRect TGaugeGp::segmentRow() const {
  return frameFaceRect(rect(), s_.Frame).adjusted(2, 2, -2, -2);
}

int TGaugeGp::segmentCount() const {
  return gaugeSegmentCount(segmentRow().width(), s_.SegmWidth, s_.SegmGap);
}

void TGaugeGp::setValue(double v) {
  v = std::clamp(v, s_.ValueMin, s_.ValueMax);
  if (v == value_) return;
  value_ = v;
  refresh();
}

void TGaugeGp::clockStep() { refresh(); }

void TGaugeGp::refresh() {
  const double p = s_.ValueMax > s_.ValueMin ? 100.0 * (value_ - s_.ValueMin) / (s_.ValueMax - s_.ValueMin) : 0;
  // Moves a fraction 1 / (Damping + 1) of the way to the target per call. With Damping 4, a jump
  // from 0 to 100 shows 20, then 36. An empty range counts as 0 percent.
  shownPercent_ = s_.Damping == 0 ? p : (s_.Damping * shownPercent_ + p) / (s_.Damping + 1);
  const QRect row = segmentRow();
  const int n = gaugeLitCount(s_.ValueMin + shownPercent_ / 100.0 * (s_.ValueMax - s_.ValueMin),
                              s_.ValueMin, s_.ValueMax, row.width(), s_.SegmWidth, s_.SegmGap);
  if (n == lit_) return;
  // Only the segments between the old and the new count change.
  const int step = s_.SegmWidth + s_.SegmGap;
  const int a = std::min(n, lit_), b = std::max(n, lit_);
  // With 8-pixel segments and a gap of 1, going from 3 to 5 lit redraws 18 pixels starting at
  // offset 27.
  update(QRect(row.left() + a * step, row.top(), (b - a) * step, row.height()));
  ++repaints_;
  lit_ = n;
}

void TGaugeGp::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QColor back = s_.ColBack.isValid() ? s_.ColBack : buttonFace();
  paintFrame(p, rect(), s_.Frame);
  const QRect face = frameFaceRect(rect(), s_.Frame);
  p.fillRect(face & e->rect(), back);
  const QRect row = segmentRow();
  const int step = s_.SegmWidth + s_.SegmGap;
  for (int i = 0; i < segmentCount(); ++i) {
    const QRect seg(row.left() + i * step, row.top(), s_.SegmWidth, row.height());
    if (!seg.intersects(e->rect())) continue;
    const bool on = i < lit_;
    p.fillRect(seg, on ? s_.SegmColor : back);
    if (s_.SegmBorder) {
      p.setPen(on ? s_.SegmColor : s_.ColBorder);
      p.setBrush(Qt::NoBrush);
      // drawRect() with a one-pixel pen covers one pixel more than the rectangle's size, so it is
      // reduced to stay within the segment.
      p.drawRect(seg.adjusted(0, 0, -1, -1));
    }
  }
}

// ---------------------------------------------------------------- embossed title

TRotLabel::TRotLabel(const QString& caption, QWidget* parent) : QWidget(parent), Caption(caption) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TRotLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(Font);
  const QRect r = rect();
  // The order matters: the font colour goes last so that it covers both shadows where they
  // overlap.
  p.setPen(vga::white);
  p.drawText(r.translated(-1, -1), Qt::AlignCenter, Caption);
  p.setPen(vga::black);
  p.drawText(r.translated(1, 1), Qt::AlignCenter, Caption);
  p.setPen(ColFont);
  p.drawText(r, Qt::AlignCenter, Caption);
}

}  // namespace instruments
