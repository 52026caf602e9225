/*
 * Keeps the committed value apart from the text being edited. Keys change only the text; enter and
 * leave parse it and commit through setValue, which clamps the value and rewrites the text. An
 * untouched text is not parsed.
 */
#include "numedit_model.h"

#include <algorithm>

#include "display_text.h"

namespace instruments {

namespace {
std::string strip(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}
}  // namespace

std::string NumEditModel::valueText() const { return numericFieldText(value_, digits, precision); }

void NumEditModel::setValue(double v) {
  value_ = std::clamp(v, valueMin, valueMax);
  text_ = valueText();
  cursor_ = static_cast<int>(text_.size());
}

void NumEditModel::focusIn() {
  blankOnType_ = true;
  cursor_ = static_cast<int>(text_.size());
}

void NumEditModel::key(char c) {
  if (c == ',') c = '.';  // "65,5" is 65.5 cm, never 655
  const bool accepted = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'E' || c == 'e';
  if (accepted) {
    // Only the first accepted character after focusIn blanks the old text; a space or backspace
    // leaves the flag set.
    if (blankOnType_) {
      text_.clear();
      cursor_ = 0;
      blankOnType_ = false;
    }
    if (cursor_ < static_cast<int>(text_.size())) text_[static_cast<std::size_t>(cursor_)] = c;
    else text_.push_back(c);
    ++cursor_;
  } else if (c == ' ') {
    cursor_ = std::min(cursor_ + 1, static_cast<int>(text_.size()));
  } else if (c == '\b') {
    cursor_ = std::max(cursor_ - 1, 0);
  } else {
    beep();
  }
}

bool NumEditModel::enter() {
  const std::string typed = strip(text_);
  // Parsing the unchanged display would lose hidden digits: 15.02 shown as "15.0" must stay 15.02.
  if (typed.empty() || typed == valueText()) {
    setValue(value_);
    return false;
  }
  double v = 0;
  if (!parseNumber(typed, v)) {
    beep();
    setValue(value_);
    return false;
  }
  const double before = value_;
  setValue(v);
  // Compared after clamping, so typing 5 when the value is already at a minimum of 10 reports no
  // change.
  return value_ != before;
}

bool NumEditModel::leave() {
  const std::string typed = strip(text_);
  if (typed.empty() || typed == valueText()) {
    text_ = valueText();
    return true;
  }
  double v = 0;
  // Unlike enter, leaving does not clamp: with a minimum of 10, a typed 5 stays in the text and
  // the value is kept.
  if (!parseNumber(typed, v) || v < valueMin || v > valueMax) {
    beep();
    return false;
  }
  setValue(v);
  return true;
}

}  // namespace instruments
