#include "meter_base.h"

#include <QPaintEvent>

namespace instruments {

MeterBase::MeterBase(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  ClockCore::global().attach(this);
}

MeterBase::~MeterBase() { ClockCore::global().detach(this); }

bool MeterBase::wantsStep() const {
  for (MeterState* s : const_cast<MeterBase*>(this)->states())
    if (s->animated()) return true;
  return false;
}

void MeterBase::clockStep() {
  // A settled meter would step to exactly where it is: nothing to do.
  for (MeterState* s : states())
    if (!s->settled()) {
      runStep();
      return;
    }
}

void MeterBase::blinkStep() {
  bool changed = false;
  for (MeterState* s : states()) changed |= s->blink();
  if (!changed || !painted_) return;
  const Look l = look();
  update(changedRegion(shown_, l));
  ++repaints_;
  shown_ = l;
}

void MeterBase::runStep() {
  ++steps_;
  for (MeterState* s : states()) s->step();
  if (!painted_) return;  // nothing is drawn before the first full paint
  Look l = look();
  if (l == shown_) return;
  // The picture is redrawn: that removes a drawn flash box.
  for (MeterState* s : states()) s->startBox = s->endBox = false;
  l.startBox = l.endBox = false;
  update(changedRegion(shown_, l));
  ++repaints_;
  shown_ = l;
}

void MeterBase::paintFlashBoxes(QPainter& p, const MeterState& s, const QRectF& startLabel,
                                const QRectF& endLabel, const QColor& colour) {
  if (!s.startBox && !s.endBox) return;
  p.save();
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  if (s.startBox) p.fillRect(startLabel, colour);
  if (s.endBox) p.fillRect(endLabel, colour);
  p.restore();
}

void MeterBase::invalidateFace() { face_ = QPixmap(); }

void MeterBase::settingsChanged() {
  invalidateFace();
  if (painted_) {
    update();  // the full paint runs the step
  } else {
    for (MeterState* s : states()) s->step();
    shown_ = look();
  }
}

void MeterBase::paintEvent(QPaintEvent* e) {
  // A full paint (first show, uncovering, resizing) clears the flash boxes and
  // runs one update step as part of the paint.
  if (QRegion(rect()).subtracted(e->region()).isEmpty()) {
    ++steps_;
    for (MeterState* s : states()) {
      s->startBox = s->endBox = false;
      s->step();
    }
  }
  const qreal dpr = devicePixelRatioF();
  if (face_.isNull() || face_.size() != size() * dpr) {
    face_ = QPixmap(size() * dpr);
    face_.setDevicePixelRatio(dpr);
    face_.fill(buttonFace());
    QPainter fp(&face_);
    fp.setRenderHint(QPainter::Antialiasing);
    const QRect inner = paintFrame(fp, rect(), frame_);
    paintFace(fp, inner);
  }
  QPainter p(this);
  p.drawPixmap(0, 0, face_);
  p.setRenderHint(QPainter::Antialiasing);
  paintMoving(p, faceRect());
  painted_ = true;
  shown_ = look();
}

void MeterBase::resizeEvent(QResizeEvent* e) {
  invalidateFace();
  QWidget::resizeEvent(e);
}

}  // namespace instruments
