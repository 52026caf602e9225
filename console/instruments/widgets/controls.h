#pragma once
// Operator controls: the numeric field TNumEdit, the lamp push button
// TLedButton, the vertical slide potentiometer TPotiSlide and the horizontal
// slider TSlider. Setting a state from code never raises an event; only the
// operator's mouse (and, for the numeric field, keyboard) input does.

#include <QWidget>
#include <functional>

#include "frame.h"
#include "numedit_model.h"
#include "scale.h"
#include "slide_input.h"

namespace instruments {

// ---------------------------------------------------------------- numeric field
class TNumEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TNumEdit(QWidget* parent = nullptr);

  void setRange(double valueMin, double valueMax);
  void setDigits(int digits);
  void setPrecision(int precision);
  double ValueFloat() const { return model_.value(); }
  void setValueFloat(double v);
  QString text() const { return QString::fromStdString(model_.text()); }
  const NumEditModel& model() const { return model_; }

  FrameSettings Frame;
  QColor ColTxtBack = vga::white;
  QColor ColTxt = vga::black;
  // Sounds the refusal beep; the system beep unless replaced (tests count it).
  std::function<void()> beep;

 signals:
  // The value changed (typed and taken, or set): what other threads use of
  // it is handed over from here, never read from the field.
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  NumEditModel model_;
  bool refocusing_ = false;
  // Says valueChanged when the value differs from `before` once it goes.
  struct Notify {
    TNumEdit* edit;
    double before;
    explicit Notify(TNumEdit* e) : edit(e), before(e->model_.value()) {}
    ~Notify() {
      if (edit->model_.value() != before) emit edit->valueChanged(edit->model_.value());
    }
  };
};

// ---------------------------------------------------------------- lamp button
class TLedButton : public QWidget {
  Q_OBJECT
 public:
  enum ButtonStyle { tsPushPull };
  enum CaptType { ctLed };

  explicit TLedButton(QWidget* parent = nullptr);

  bool Down() const { return down_; }
  bool LedOn() const { return ledOn_; }
  // Change only the look; no event.
  void setDown(bool d);
  void setLedOn(bool on);

  ButtonStyle Style = tsPushPull;
  CaptType Capt = ctLed;
  int GroupIndex = 0;
  bool AllowAllUp = false;
  QColor ColLed = vga::lime;
  QString Caption;   // shown while up
  QString Caption1;  // shown while down
  QFont Font = pixelFont("MS Sans Serif", 13, true);
  FrameSettings Frame{1, 2};

  // The colour the lamp shows now, and the caption's colour on it.
  QColor lampColour() const { return ledOn_ ? ColLed : dimmed(ColLed); }
  QString shownCaption() const { return down_ ? Caption1 : Caption; }

 signals:
  void OnDown();   // pressed from raised, at the press
  void OnUp();     // pressed from pressed, at the press
  void onClick();  // at every release

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void press(Qt::MouseButton b);
  bool down_ = false;
  bool ledOn_ = false;
  bool leftHeld_ = false;
};

// ---------------------------------------------------------------- slides
// Where the travel of a slide lies in widget pixels, shared by painting and
// the mouse so that the knob is drawn exactly where a press puts the value.
struct SlideGeometry {
  ScaleMap map;  // value -> pixel along the travel (y for vertical, x for horizontal)
  QRect slot;    // the slot or trench
  QRect knobAt(double v, bool vertical) const;
};

// Input and value shared by the two slides: a subclass says where a point of
// the control lies on the value scale and raises its own events.
class SlideControl : public QWidget {
  Q_OBJECT
 public:
  double Value() const { return input_.value; }
  // Clamped to the range, moves the knob, raises no event.
  void setValue(double v);

 protected:
  explicit SlideControl(QWidget* parent);
  void setRange(double a, double b);
  virtual double valueAtPoint(const QPointF& p) const = 0;
  virtual void raiseChanging() = 0;
  virtual void raiseChanged() = 0;

  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent*) override {}  // the second press does nothing
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  SlideInput input_;
};

class TPotiSlide : public SlideControl {
  Q_OBJECT
 public:
  explicit TPotiSlide(QWidget* parent = nullptr);

  double ValueStart = 0, ValueEnd = 100;
  int ScalaPart = 10;
  int DragDelay = 0;
  bool Linear = true;
  QString Caption;
  QColor ColKnob = QColor(0x00, 0xBF, 0xBF);
  QColor ColScala = vga::black;
  QColor ColCaption = vga::black;
  QFont Font = pixelFont("MS Sans Serif", 11);
  FrameSettings Frame;

  // Call after changing the settings above.
  void applySettings() { setRange(ValueStart, ValueEnd); }
  SlideGeometry slideGeometry() const;

 signals:
  void onChanging();
  void onChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  double valueAtPoint(const QPointF& p) const override { return slideGeometry().map.invTransform(p.y()); }
  void raiseChanging() override { emit onChanging(); }
  void raiseChanged() override { emit onChanged(); }
};

class TSlider : public SlideControl {
  Q_OBJECT
 public:
  explicit TSlider(QWidget* parent = nullptr);

  double ValueMin = 0, ValueMax = 100;
  int ScalaPart = 10;
  bool Selector = false;
  int DragDelay = 0;
  QString CaptionMin, CaptionMax;  // end captions
  QColor ColScala = vga::red, ColKnob = vga::lime, ColTrench = vga::olive;
  QColor ColCaption = vga::black;
  QFont Font = pixelFont("MS Sans Serif", 11);
  FrameSettings Frame{1, 2};

  void applySettings() { setRange(ValueMin, ValueMax); }
  // Index of the nearest scale mark, halves to even (derived, not a setting).
  int Position() const;
  SlideGeometry slideGeometry() const;

 signals:
  void OnChanging();
  void OnChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  double valueAtPoint(const QPointF& p) const override { return slideGeometry().map.invTransform(p.x()); }
  void raiseChanging() override { emit OnChanging(); }
  void raiseChanged() override { emit OnChanged(); }
};

}  // namespace instruments
