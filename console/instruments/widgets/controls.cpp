/*
 * Turns mouse and keyboard input into values and signals for a numeric field, a lamp button and
 * two slides. The field hands keys and focus changes to its model, and a Notify guard compares the
 * value before and after, so its setters also emit valueChanged when the value differs. The slides
 * share SlideControl, which passes points converted to values into input_ and lets the subclass
 * raise its own signals. Setters of the button and slides raise nothing. Each slide computes its
 * geometry afresh for painting and for the mouse, so both follow the current size and settings.
 */
#include "controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "meter_state.h"

namespace instruments {

namespace {
// A left press with no other button, no modifier key.
bool leftAlone(const QMouseEvent* e) {
  // buttons() already includes the button just pressed, so equality means that no other is held. A
  // left press while the right button is down fails here.
  return e->button() == Qt::LeftButton && e->buttons() == Qt::LeftButton &&
         (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
}
}  // namespace

// ---------------------------------------------------------------- numeric field

TNumEdit::TNumEdit(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  beep = [] { QApplication::beep(); };
  // The model calls through the public member instead of holding a copy, so replacing beep later
  // takes effect and an empty one is silent.
  model_.beep = [this] {
    if (beep) beep();
  };
  model_.setValue(0);
}

void TNumEdit::setRange(double lo, double hi) {
  // Must come first: its destructor runs on leaving the method, after the changes below, and
  // compares against the value read here.
  const Notify notify(this);
  model_.valueMin = lo;
  model_.valueMax = hi;
  // Setting the same value again makes the model take it under the new limits; if that alters it,
  // the guard reports the change.
  model_.setValue(model_.value());
  update();
}
void TNumEdit::setDigits(int d) {
  const Notify notify(this);
  model_.digits = d;
  model_.setValue(model_.value());
  update();
}
void TNumEdit::setPrecision(int p) {
  const Notify notify(this);
  model_.precision = p;
  model_.setValue(model_.value());
  update();
}
void TNumEdit::setValueFloat(double v) {
  const Notify notify(this);
  model_.setValue(v);
  update();
}

void TNumEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect face = paintFrame(p, rect(), Frame);
  // The text area sits in a lowered bevel.
  p.fillRect(face, ColTxtBack);
  p.setPen(buttonFace().darker(160));
  p.drawLine(face.topLeft(), face.topRight());
  p.drawLine(face.topLeft(), face.bottomLeft());
  const QRect text = face.adjusted(2, 1, -3, -1);
  // Sized to the field's height, leaving room above and below the digits.
  QFont f = pixelFont("Courier New", std::max(8, text.height() * 7 / 10));
  f.setFixedPitch(true);
  f.setStyleHint(QFont::Monospace);
  p.setFont(f);
  p.setPen(ColTxt);
  p.setClipRect(text);
  // Right-aligned, and shown whole: a text wider than the field ("655.0" in
  // the wheel's) is drawn in a smaller size rather than cut.
  const QString t = QString::fromStdString(model_.text());
  // px and the font's size go down together, one pixel at a time, until the text fits or the size
  // reaches 6. Beyond that the clip rectangle cuts the text.
  for (int px = f.pixelSize(); px > 6 && QFontMetrics(f).horizontalAdvance(t) > text.width(); --px) f.setPixelSize(px - 1);
  p.setFont(f);
  const QFontMetrics fm(f);
  const int w = fm.horizontalAdvance(t);
  // QRect::right() is the last column inside, so the + 1 makes the text end flush with it.
  const int x = text.right() + 1 - w;
  // Centres ascent and descent together. For height 20, ascent 11 and descent 3 the baseline is 14
  // down, leaving 3 pixels above and below.
  const int baseline = text.top() + (text.height() + fm.ascent() - fm.descent()) / 2;
  p.drawText(x, baseline, t);
  if (hasFocus()) {
    const int cx = x + fm.horizontalAdvance(t.left(model_.cursor()));
    p.fillRect(cx, text.top() + 1, 1, text.height() - 2, ColTxt);
  }
}

void TNumEdit::keyPressEvent(QKeyEvent* e) {
  const Notify notify(this);
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      model_.enter();
      break;
    case Qt::Key_Backspace:
      model_.key('\b');
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Tab is left to Qt, whose focus handling calls focusNextPrevChild(), where the model may
      // refuse to let go.
      QWidget::keyPressEvent(e);
      return;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return;  // a modifier alone types nothing and is not refused
    default: {
      const QString t = e->text();
      // A key without a single ASCII character, such as an arrow or an accented letter, is passed
      // as '\x01', so the model still sees a keystroke.
      model_.key(t.size() == 1 && t[0].unicode() < 128 ? t[0].toLatin1() : '\x01');
    }
  }
  update();
}

void TNumEdit::focusInEvent(QFocusEvent* e) {
  // Focus that returns after a refusal continues the same edit, so the model is not told of a new
  // entry. The flag serves for one return only.
  if (!refocusing_) model_.focusIn();
  refocusing_ = false;
  update();
  QWidget::focusInEvent(e);
}

// The model is asked before the focus moves. Returning true on refusal tells Qt that the key has
// been dealt with.
bool TNumEdit::focusNextPrevChild(bool next) {
  const Notify notify(this);
  if (!model_.leave()) {
    update();
    return true;  // refused: the focus stays here
  }
  update();
  return QWidget::focusNextPrevChild(next);
}

// Tab reasons are left out because focusNextPrevChild() has already asked the model; switching
// windows or opening a popup does not count as leaving. leave() stands last in the condition so
// that it is not called for those reasons.
void TNumEdit::focusOutEvent(QFocusEvent* e) {
  const Notify notify(this);
  // Focus taken by a click elsewhere: refuse it back when the text is not a
  // value within range.
  if (e->reason() != Qt::TabFocusReason && e->reason() != Qt::BacktabFocusReason &&
      e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason &&
      !model_.leave()) {
    refocusing_ = true;
    // Waits for the event loop, because the focus change is still under way here. Passing this as
    // context drops the call if the field is destroyed first.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
  }
  update();
  QWidget::focusOutEvent(e);
}

// ---------------------------------------------------------------- lamp button

TLedButton::TLedButton(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void TLedButton::setDown(bool d) {
  if (d == down_) return;
  down_ = d;
  update();
}

void TLedButton::setLedOn(bool on) {
  if (on == ledOn_) return;
  ledOn_ = on;
  update();
}

// Toggles at the press, not at the release. The new state is stored before the signal goes out, so
// a slot that reads Down() sees it.
void TLedButton::press(Qt::MouseButton b) {
  if (b != Qt::LeftButton && b != Qt::RightButton && b != Qt::MiddleButton) return;
  if (b == Qt::LeftButton) leftHeld_ = true;
  down_ = !down_;
  update();
  if (down_) emit OnDown();
  else emit OnUp();
}

void TLedButton::mousePressEvent(QMouseEvent* e) { press(e->button()); }
// Qt delivers the second press of a quick pair as a double click; without this, two fast clicks
// would toggle only once.
void TLedButton::mouseDoubleClickEvent(QMouseEvent* e) { press(e->button()); }

void TLedButton::mouseReleaseEvent(QMouseEvent* e) {
  // After a left press the button keeps the mouse: that release counts anywhere.
  const bool counts = (e->button() == Qt::LeftButton && leftHeld_) ||
                      rect().contains(e->position().toPoint());
  // Cleared only after counts has used it. Right and middle releases count just inside the button.
  if (e->button() == Qt::LeftButton) leftHeld_ = false;
  if (counts) emit onClick();
}

void TLedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect face = paintFrame(p, rect(), Frame, down_);
  p.fillRect(face, lampColour());
  const QString caption = shownCaption();
  if (!caption.isEmpty()) {
    p.setFont(Font);
    // Caption and lamp take opposite shades of ColLed, so the text stands out in both states:
    // dimmed on a lit lamp, full on a dark one.
    p.setPen(ledOn_ ? dimmed(ColLed) : ColLed);
    p.drawText(face.translated(down_ ? 1 : 0, down_ ? 1 : 0), Qt::AlignCenter, caption);
  }
}

// ---------------------------------------------------------------- slides

QRect SlideGeometry::knobAt(double v, bool vertical) const {
  const int c = static_cast<int>(std::lround(map.transform(v)));
  if (vertical) return QRect(slot.center().x() - 11, c - 5, 23, 11);
  return QRect(c - 4, slot.center().y() - 7, 9, 15);
}

SlideControl::SlideControl(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

// The ends may come in either order, since a scale may run downwards; input_ gets them sorted. The
// value is then set again to bring it into the new range.
void SlideControl::setRange(double a, double b) {
  input_.lo = std::min(a, b);
  input_.hi = std::max(a, b);
  input_.setValue(input_.value);
  update();
}

void SlideControl::setValue(double v) {
  const double before = input_.value;
  input_.setValue(v);
  // Compares after clamping: setting 120 on a 0..100 slide already at 100 repaints nothing.
  if (input_.value != before) update();
}

void SlideControl::mousePressEvent(QMouseEvent* e) {
  if (input_.press(leftAlone(e), valueAtPoint(e->position())).changing) {
    update();
    raiseChanging();
  }
}

void SlideControl::mouseMoveEvent(QMouseEvent* e) {
  // Exact equality again, so holding a second button during the drag counts as not dragging.
  if (input_.move(e->buttons() == Qt::LeftButton, valueAtPoint(e->position())).changing) {
    update();
    raiseChanging();
  }
}

void SlideControl::mouseReleaseEvent(QMouseEvent* e) {
  if (input_.release(e->button() == Qt::LeftButton).changed) raiseChanged();
}

TPotiSlide::TPotiSlide(QWidget* parent) : SlideControl(parent) {
  setCursor(Qt::SizeVerCursor);
  // Has to run here and not in the base constructor, where the range members of this class do not
  // exist yet.
  applySettings();
}

SlideGeometry TPotiSlide::slideGeometry() const {
  const QRect f = frameFaceRect(rect(), Frame);
  SlideGeometry g;
  const int top = f.top() + 30, bottom = f.bottom() - 10;
  // Pixel rows grow downwards, so the start value is tied to the bottom row and the end value to
  // the top one. On a face with rows 0 to 199 the travel is 189 up to 30.
  g.map = {ValueStart, ValueEnd, static_cast<double>(bottom), static_cast<double>(top)};
  // The slot reaches 4 pixels past the travel at both ends.
  g.slot = QRect(f.left() + 16, top - 4, 6, bottom - top + 9);
  return g;
}

void TPotiSlide::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect face = paintFrame(p, rect(), Frame);
  p.fillRect(face, buttonFace());
  const SlideGeometry g = slideGeometry();
  p.setFont(Font);
  p.setPen(ColCaption);
  p.drawText(QRect(face.left(), face.top() + 2, face.width(), 16), Qt::AlignCenter, Caption);
  p.fillRect(g.slot, vga::black);
  const int parts = std::max(1, ScalaPart);
  const double divisionPx = std::abs(g.map.p1 - g.map.p0) / parts;
  for (int k = 0; k <= parts; ++k) {
    // Computed from the index instead of by adding steps, so rounding errors do not build up
    // towards the last mark.
    const double v = ValueStart + k * (ValueEnd - ValueStart) / parts;
    const int y = static_cast<int>(std::lround(g.map.transform(v)));
    p.fillRect(g.slot.left() - 8, y, 6, 1, ColScala);
    p.fillRect(g.slot.right() + 3, y, 6, 1, ColScala);
    p.setPen(ColScala);
    p.drawText(QRect(g.slot.right() + 11, y - 7, face.right() - g.slot.right() - 11, 14),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(scaleLabel(v, 0)));
    // A half-way mark needs a division of more than 30 pixels, and the last mark has no division
    // after it.
    if (k < parts && divisionPx > 30) {
      const int ym = static_cast<int>(std::lround(g.map.transform(v + (ValueEnd - ValueStart) / parts / 2)));
      p.fillRect(g.slot.left() - 5, ym, 3, 1, ColScala);
      p.fillRect(g.slot.right() + 3, ym, 3, 1, ColScala);
    }
  }
  const QRect knob = g.knobAt(input_.value, true);
  p.fillRect(knob, ColKnob);
  p.setPen(vga::black);
  p.drawRect(knob.adjusted(0, 0, -1, -1));
  // The line across the knob's middle row shows the exact setting.
  p.fillRect(knob.left() + 2, knob.center().y(), knob.width() - 4, 1, vga::black);
}

TSlider::TSlider(QWidget* parent) : SlideControl(parent) { applySettings(); }

int TSlider::Position() const {
  if (ValueMax == ValueMin) return 0;
  // With 0..100 in 10 parts, 25 gives 2.5 and so mark 2, while 35 gives 3.5 and so mark 4.
  return static_cast<int>(roundHalfEven((input_.value - ValueMin) / (ValueMax - ValueMin) * ScalaPart));
}

SlideGeometry TSlider::slideGeometry() const {
  const QRect f = frameFaceRect(rect(), Frame);
  const QFontMetrics fm(Font);
  const int left = f.left() + fm.horizontalAdvance(CaptionMin) + 10;
  const int right0 = f.right() - fm.horizontalAdvance(CaptionMax) - 10;
  // With left 40 and right0 201, the travel of 161 becomes 160, right is 200 and the middle is
  // 120.
  const int right = left + ((right0 - left) / 2) * 2;  // even travel: the middle is a whole pixel
  SlideGeometry g;
  g.map = {ValueMin, ValueMax, static_cast<double>(left), static_cast<double>(right)};
  g.slot = QRect(left - 3, f.center().y() - 2, right - left + 7, 5);
  return g;
}

void TSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect face = paintFrame(p, rect(), Frame);
  p.fillRect(face, buttonFace());
  const SlideGeometry g = slideGeometry();
  p.setFont(Font);
  p.setPen(ColCaption);
  p.drawText(face.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, CaptionMin);
  p.drawText(face.adjusted(0, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, CaptionMax);
  // The lowered trench and the scale marks above and below it.
  p.fillRect(g.slot, ColTrench);
  p.fillRect(g.slot.left(), g.slot.top(), g.slot.width(), 1, ColTrench.darker(200));
  p.fillRect(g.slot.left(), g.slot.bottom(), g.slot.width(), 1, ColTrench.lighter(150));
  const int parts = std::max(1, ScalaPart);
  for (int k = 0; k <= parts; ++k) {
    const int x = static_cast<int>(std::lround(g.map.transform(ValueMin + k * (ValueMax - ValueMin) / parts)));
    p.fillRect(x, face.top() + 1, 1, 3, ColScala);
    p.fillRect(x, face.bottom() - 3, 1, 3, ColScala);
  }
  // Drawn last so that it lies over the trench.
  const QRect knob = g.knobAt(input_.value, false);
  p.fillRect(knob, ColKnob);
  p.setPen(vga::black);
  p.drawRect(knob.adjusted(0, 0, -1, -1));
}

}  // namespace instruments
