/*
 * Turns limit text or dialog fields into Limit values, watches received samples against them, and
 * writes and reads back the text of the trips that follow. A sample enters at onSample, limitValue
 * picks out the number a limit looks at, and check times how long it stays out before building a
 * Trip. onClock does the same for silence, from the time of the last received frame. A trip sets
 * the monitor resting, and arm must be called before it can trip again. Trip::note and tripFromRow
 * are two halves of one text format, so a change to either needs the other.
 */
#include "safety_limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>

#include "link_frame.h"
#include "quantities.h"
#include "recorder.h"

namespace safety {

namespace {
bool watchable(const std::string& q) {
  const std::vector<std::string>& all = limitQuantities();
  return std::find(all.begin(), all.end(), q) != all.end();
}

// The number must fill the whole text: "20 " and "2a0" fail because parsing stops before the end.
// from_chars ignores the locale and takes no leading space or plus sign; "inf" and "nan" parse,
// and isfinite then refuses them.
bool parseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}
}  // namespace

const std::vector<std::string>& limitQuantities() { return wire::measuredQuantities(); }

std::string frenchName(const std::string& q) { return q == "silence" ? "Silence" : wire::frenchName(q); }

std::string unitOf(const std::string& q) { return q == "silence" ? "ms" : wire::shownUnit(q); }

std::string boundText(double v) { return monitor::shortestText(v); }

// `error` may be null. The hold is cut off before the range is split: "speed=..35@200" gives hold
// 200, then "..35", hence no low bound and a high one of 35.
std::optional<Limit> parseLimit(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Limit> {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return fail("'" + text + "' is not QUANTITY=LOW..HIGH[@HOLD_MS]");
  Limit l;
  l.quantity = text.substr(0, eq);
  if (!watchable(l.quantity)) {
    std::string names;
    for (const std::string& n : limitQuantities()) names += (names.empty() ? "" : ", ") + n;
    return fail("unknown quantity '" + l.quantity + "' (one of " + names + ")");
  }
  std::string range = text.substr(eq + 1);
  const std::size_t at = range.find('@');
  if (at != std::string::npos) {
    const std::string hold = range.substr(at + 1);
    double ms = 0;
    // The number is read as a double, so "1.5" is refused by the floor test. The ceiling of one
    // hour keeps the cast to int in range.
    if (!parseNumber(hold, ms) || ms < 0 || ms != std::floor(ms) || ms > 3600000)
      return fail("the hold time '" + hold + "' is not a whole number of milliseconds");
    l.holdMs = static_cast<int>(ms);
    range = range.substr(0, at);
  }
  const std::size_t dots = range.find("..");
  if (dots == std::string::npos) return fail("'" + range + "' is not LOW..HIGH");
  const std::string low = range.substr(0, dots), high = range.substr(dots + 2);
  double v = 0;
  if (!low.empty()) {
    if (!parseNumber(low, v)) return fail("the low bound '" + low + "' is not a number");
    l.low = v;
  }
  if (!high.empty()) {
    if (!parseNumber(high, v)) return fail("the high bound '" + high + "' is not a number");
    l.high = v;
  }
  if (!l.low && !l.high) return fail("'" + text + "' sets no bound");
  // Equal bounds are refused too, so 20..20 is not a limit.
  if (l.low && l.high && !(*l.low < *l.high)) return fail("the low bound must be below the high bound");
  return l;
}

// The texts are taken by value because they are trimmed and rewritten in place, and messages quote
// them in that form. Checks run in the order low, high, both bounds, hold, and the first fault
// ends them with `limit` left empty. The quantity is copied as given, so the caller must pass a
// known one.
LimitFields checkLimitFields(const std::string& quantity, std::string low, std::string high, std::string hold) {
  LimitFields r;
  using Field = LimitFields::Field;
  // The French decimal comma is a decimal point.
  for (std::string* t : {&low, &high, &hold}) {
    while (!t->empty() && std::isspace(static_cast<unsigned char>(t->front()))) t->erase(0, 1);
    while (!t->empty() && std::isspace(static_cast<unsigned char>(t->back()))) t->pop_back();
    // A single comma with no point is replaced: "20,5" becomes "20.5". "1,234.5" and "1,2,3" are
    // left alone, and parseNumber then refuses them.
    if (t->find(',') != std::string::npos && t->find('.') == std::string::npos &&
        t->find(',') == t->rfind(','))
      (*t)[t->find(',')] = '.';
  }
  auto fail = [&](Field f, const std::string& why) {
    r.field = f;
    r.why = why;
    return r;
  };
  const std::string quote = "\u00ab ", unquote = " \u00bb";
  Limit l;
  l.quantity = quantity;
  double v = 0;
  if (!low.empty()) {
    if (!parseNumber(low, v)) return fail(Field::Low, "Bas : " + quote + low + unquote + " n'est pas un nombre");
    l.low = v;
  }
  if (!high.empty()) {
    if (!parseNumber(high, v)) return fail(Field::High, "Haut : " + quote + high + unquote + " n'est pas un nombre");
    l.high = v;
  }
  if (!l.low && !l.high) return fail(Field::Bounds, "donnez au moins une borne, Bas ou Haut");
  if (l.low && l.high && !(*l.low < *l.high))
    return fail(Field::Bounds, "Bas (" + boundText(*l.low) + ") doit \u00eatre au-dessous de Haut (" + boundText(*l.high) + ")");
  if (!hold.empty()) {
    if (!parseNumber(hold, v) || v < 0 || v != std::floor(v) || v > 3600000)
      return fail(Field::Hold, "Maintien : " + quote + hold + unquote + " n'est pas un nombre entier de ms (0 \u00e0 3600000)");
    l.holdMs = static_cast<int>(v);
  }
  r.limit = l;
  return r;
}

std::string limitSpec(const Limit& l) {
  std::string s = l.quantity + "=" + (l.low ? boundText(*l.low) : "") + ".." + (l.high ? boundText(*l.high) : "");
  if (l.holdMs) s += "@" + std::to_string(l.holdMs);
  return s;
}

std::string Trip::note() const {
  std::string n =
      quantity + (high ? " > " : " < ") + boundText(bound) + (holdMs > 0 ? " for " + std::to_string(holdMs) + " ms" : "");
  // The worst value is left out when it equals the tripping frame's, since tripFromRow then takes
  // it from the row itself.
  if (holdMs > 0 && hasValue && value != frameValue) n += " (worst " + boundText(value) + ")";
  return n;
}

std::string Trip::operatorText() const {
  const std::string unit = unitOf(quantity);
  const std::string sep = unit == "\u00b0" || unit == "%" ? "" : " ";
  char value[32];
  // Four significant digits, so 25.678 reads 25.68. `this->` is needed because the buffer hides
  // the member of the same name.
  std::snprintf(value, sizeof value, "%.4g", this->value);
  return frenchName(quantity) + (hasValue ? std::string(" ") + value + sep + unit : std::string()) + (high ? " > " : " < ") +
         boundText(bound) + sep + unit + (holdMs > 0 ? " pendant " + std::to_string(holdMs) + " ms" : "");
}

std::string Trip::boxText(const std::string& clock) const {
  return "Arr\u00eat de s\u00e9curit\u00e9 : " + operatorText() + (clock.empty() ? std::string() : " (" + clock + ")");
}

std::optional<Trip> tripFromRow(const monitor::Sample& row, double wheelDiameterCm) {
  // The note: "QUANTITY > BOUND" or "QUANTITY < BOUND", then " for N ms".
  std::string note = row.note;
  // A hold's worst value, when it was not the tripping frame's.
  std::optional<double> worst;
  // The suffix is taken off first so that the bound and the hold can be read from what remains. "
  // (worst " is 8 characters, and the 9 also drops the closing bracket.
  if (const std::size_t w = note.rfind(" (worst "); w != std::string::npos && !note.empty() && note.back() == ')') {
    double v = 0;
    if (parseNumber(note.substr(w + 8, note.size() - w - 9), v)) worst = v;
    note.erase(w);
  }
  const std::size_t gt = note.find(" > "), lt = note.find(" < ");
  const std::size_t op = gt != std::string::npos ? gt : lt;
  if (op == std::string::npos) return std::nullopt;
  Trip t;
  t.quantity = note.substr(0, op);
  t.high = op == gt;
  std::string bound = note.substr(op + 3);
  const std::size_t forAt = bound.find(" for ");
  if (forAt != std::string::npos) {
    // Skips the 5 characters of " for " and drops a final " ms": in "20 for 500 ms", 13 - 2 - 5 -
    // 3 leaves the 3 characters "500".
    const std::string ms = bound.substr(forAt + 5, bound.size() - forAt - 5 - (bound.size() >= 3 && bound.compare(bound.size() - 3, 3, " ms") == 0 ? 3 : 0));
    double h = 0;
    if (parseNumber(ms, h) && h >= 0 && h <= 3600000) t.holdMs = static_cast<int>(h);
    bound = bound.substr(0, forAt);
  }
  if (!parseNumber(bound, t.bound)) return std::nullopt;
  if (t.quantity != "silence" && !watchable(t.quantity)) return std::nullopt;
  t.timeUs = row.timeUs;
  // A sector period's row holds the period, not a speed, so the speed is worked out again from the
  // raw value and the given diameter.
  if (t.quantity == "speed" && row.letter == wire::SectorPeriod) {
    t.value = wire::speedKmh(wheelDiameterCm, row.raw);
    t.hasValue = true;
  } else if (row.hasValue) {
    t.value = row.value;
    t.hasValue = true;
  }
  // Set before the worst value replaces `value`, so that note() sees the two differ and writes the
  // worst again.
  t.frameValue = t.value;
  if (worst) {
    t.value = *worst;
    t.hasValue = true;
  }
  return t;
}

// Nothing means that the sample says nothing about this limit, which is different from being
// inside it: onSample then leaves a running hold untouched.
std::optional<double> limitValue(const std::string& q, const monitor::Sample& s, double wheelDiameterCm) {
  if (s.direction != monitor::Direction::Rx || !s.hasValue) return std::nullopt;
  if (q == "speed") return monitor::speedOf(s, wheelDiameterCm);
  if (q != s.quantity) return std::nullopt;
  return s.value;
}

int SafetyMonitor::activeCount() const {
  return static_cast<int>(limits_.size() + extra_.size()) + (silenceMs_ > 0 ? 1 : 0);
}

// Both vectors must match limits_ followed by extra_ in size and order, as check indexes them
// without a test. Changing one limit therefore restarts the holds of all.
void SafetyMonitor::resetHolds() {
  outSince_.assign(limits_.size() + extra_.size(), -1);
  worst_.assign(limits_.size() + extra_.size(), 0.0);
}

void SafetyMonitor::arm(std::int64_t nowUs) {
  armed_ = true;
  resting_ = false;
  // Silence is counted from the switch-on; with an older frame's time, the next onClock could trip
  // at once.
  lastFrameUs_ = nowUs;
  resetHolds();
}

std::optional<Trip> SafetyMonitor::check(const Limit& l, std::size_t index, double value, const monitor::Sample& s) {
  const bool high = l.high && value > *l.high;
  const bool low = l.low && value < *l.low;
  if (!high && !low) {
    outSince_[index] = -1;
    return std::nullopt;
  }
  // How far beyond its bound a value is (on the side it is out of).
  const auto beyond = [&l](double v) { return l.high && v > *l.high ? v - *l.high : l.low && v < *l.low ? *l.low - v : 0.0; };
  // The first value out starts the hold, and one value back inside ends it. Crossing from one side
  // to the other continues it: with 30..42, 45 is 3 beyond and a following 25 is 5 beyond, so 25
  // becomes the worst.
  if (outSince_[index] < 0) {
    outSince_[index] = s.timeUs;
    worst_[index] = value;
  } else if (beyond(value) > beyond(worst_[index])) {
    worst_[index] = value;
  }
  // Measured between frame times, so a hold can end only on a frame that is itself out of range.
  // The wide type matters: an hour in microseconds is 3.6e9, too large for a 32-bit int.
  if (s.timeUs - outSince_[index] < static_cast<std::int64_t>(l.holdMs) * 1000) return std::nullopt;
  const double worst = worst_[index];
  Trip t;
  t.quantity = l.quantity;
  t.value = worst;
  t.frameValue = value;
  // The side comes from the worst value, not the latest, so that value and bound belong together:
  // a worst of 25 in 30..42 reports the low bound 30.
  t.high = l.high && worst > *l.high;
  t.bound = t.high ? *l.high : *l.low;
  t.holdMs = l.holdMs;
  t.frame = s;
  t.timeUs = s.timeUs;
  armed_ = false;
  resting_ = true;
  return t;
}

std::optional<Trip> SafetyMonitor::onSample(const monitor::Sample& s, double wheelDiameterCm) {
  if (s.direction != monitor::Direction::Rx) return std::nullopt;
  // Comes before the returns and the limits because a received frame breaks the silence whatever
  // it carries.
  lastFrameUs_ = s.timeUs;
  if (resting_) return std::nullopt;
  for (std::size_t i = 0; i < limits_.size() + extra_.size(); ++i) {
    const Limit& l = i < limits_.size() ? limits_[i] : extra_[i - limits_.size()];
    const std::optional<double> v = limitValue(l.quantity, s, wheelDiameterCm);
    if (!v) continue;
    // The first limit to trip, in list order, is the one reported; later ones are not looked at
    // for this frame.
    if (auto trip = check(l, i, *v, s)) return trip;
  }
  return std::nullopt;
}

std::optional<Trip> SafetyMonitor::onClock(std::int64_t nowUs) {
  if (!armed_ || resting_ || silenceMs_ <= 0) return std::nullopt;
  const std::int64_t quietUs = nowUs - lastFrameUs_;
  // Exactly the limit is still allowed. With 300 ms, a quiet time of 312400 µs trips and is
  // reported as 312.
  if (quietUs <= static_cast<std::int64_t>(silenceMs_) * 1000) return std::nullopt;
  Trip t;
  t.quantity = "silence";
  t.value = static_cast<double>(quietUs / 1000);
  t.bound = silenceMs_;
  t.high = true;
  t.timeUs = nowUs;
  armed_ = false;
  resting_ = true;
  return t;
}

}  // namespace safety
