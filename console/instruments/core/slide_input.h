#pragma once
// Operator input rules shared by the slide potentiometer and the slider.
// A gesture starts with a press of the left button alone (no other button, no
// Shift, Ctrl or Alt, not the second press of a double click): it sets the
// value at the point pressed, the change test being made before clamping.
// While the left button alone stays down, moves follow the pointer. The
// release of the left button ends the gesture and raises the changed event
// once if the value changed since that press. Every other press, and the
// release of another button in the middle of a gesture, does nothing: it
// neither cancels nor ends the gesture. Positions are already converted to
// values by the caller.

#include <algorithm>

namespace instruments {

class SlideInput {
 public:
  double lo = 0, hi = 1;  // the range, lo <= hi
  double value = 0;

  struct Events {
    bool changing = false;  // raise the changing event
    bool changed = false;   // raise the changed event
  };

  // Value set from code: clamped, raises nothing.
  void setValue(double v) { value = std::clamp(v, lo, hi); }

  // Any press; `leftAlone` says whether it starts a gesture.
  Events press(bool leftAlone, double at) {
    Events e;
    if (!leftAlone || dragging_) return e;
    dragging_ = true;
    changedSincePress_ = false;
    if (at != value) {
      value = std::clamp(at, lo, hi);
      changedSincePress_ = true;
      e.changing = true;
    }
    return e;
  }
  // A pointer move; `leftAloneHeld` says whether the left button alone is down.
  Events move(bool leftAloneHeld, double at) {
    Events e;
    if (!dragging_ || !leftAloneHeld) return e;
    const double v = std::clamp(at, lo, hi);
    if (v != value) {
      value = v;
      changedSincePress_ = true;
      e.changing = true;
    }
    return e;
  }
  // Any release; only the left button's ends the gesture.
  Events release(bool leftButton) {
    Events e;
    if (!leftButton || !dragging_) return e;
    dragging_ = false;
    e.changed = changedSincePress_;
    changedSincePress_ = false;
    return e;
  }
  bool dragging() const { return dragging_; }

 private:
  bool dragging_ = false;
  bool changedSincePress_ = false;
};

}  // namespace instruments
