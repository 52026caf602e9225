#pragma once
// Editing rules of the numeric field, without a widget: overwrite editing,
// commit on Enter, commit or refusal on leaving. Never shows a message; a
// refused key or value beeps (through the callback).

#include <functional>
#include <string>

namespace instruments {

class NumEditModel {
 public:
  double valueMin = 0, valueMax = 100;
  int digits = 1;
  int precision = 7;
  std::function<void()> beep = [] {};

  double value() const { return value_; }
  // Sets the value from code (clamped), shows it and raises nothing.
  void setValue(double v);
  const std::string& text() const { return text_; }
  int cursor() const { return cursor_; }
  // Text of the committed value in the display format.
  std::string valueText() const;

  void focusIn();
  // A typed character: digits . - E e overwrite at the cursor (a comma is
  // the decimal point too, written '.'), space moves right, backspace ('\b')
  // moves left, anything else beeps.
  void key(char c);
  // Enter: returns whether the value changed.
  bool enter();
  // Leaving the field: returns false when the focus must stay (beeped).
  bool leave();

 private:
  double value_ = 0;
  std::string text_ = "0.0";
  int cursor_ = 0;
  bool blankOnType_ = true;
};

}  // namespace instruments
