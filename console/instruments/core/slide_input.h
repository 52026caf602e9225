#pragma once
// Operator input rules shared by the slide potentiometer and the slider:
// a left press alone sets the value at the point pressed (the change test is
// made before clamping), a drag with the left button follows the pointer,
// and the release raises the changed event once if the value changed since
// the press. Other buttons, modifiers and the second press of a double click
// do nothing. Positions are already converted to values by the caller.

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

  Events press(bool leftAlone, double at) {
    Events e;
    changedSincePress_ = false;
    dragging_ = leftAlone;
    if (!leftAlone) return e;
    if (at != value) {
      value = std::clamp(at, lo, hi);
      changedSincePress_ = true;
      e.changing = true;
    }
    return e;
  }
  Events move(double at) {
    Events e;
    if (!dragging_) return e;
    const double v = std::clamp(at, lo, hi);
    if (v != value) {
      value = v;
      changedSincePress_ = true;
      e.changing = true;
    }
    return e;
  }
  Events release() {
    Events e;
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
