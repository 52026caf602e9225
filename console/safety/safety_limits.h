#pragma once
// Safety limits on the telemetry, checked on every received frame as the line
// monitor decodes it. A limit has a low and/or a high bound (a value equal to
// a bound is inside) and a hold time: it trips only when its quantity stays
// out of range that long (0: at the first frame out of range). "silence"
// trips when no frame has been received for its time while the link is on.
// Limits watch every received frame, with the link on and also with it off
// (a controller left streaming); silence is watched only while the link is
// on. After a trip they rest until the link is switched on again. Plain C++, no Qt: the window, the sequences and the
// headless modes only configure them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line_monitor.h"

namespace safety {

// The quantities a limit may be set on: the recording's quantity names, plus
// "speed" (km/h, from each sector period with the wheel diameter of the moment).
const std::vector<std::string>& limitQuantities();
// The operator's name and unit of a quantity ("Courant batterie", "A"), the
// catalogue's, and the silence's ("Silence", "ms").
std::string frenchName(const std::string& quantity);
std::string unitOf(const std::string& quantity);

struct Limit {
  std::string quantity;
  std::optional<double> low, high;
  int holdMs = 0;
  bool operator==(const Limit& o) const {
    return quantity == o.quantity && low == o.low && high == o.high && holdMs == o.holdMs;
  }
};

// QUANTITY=LOW..HIGH[@HOLD_MS], either bound may be empty but not both:
// "battery_current=..20", "speed=..35@200". Returns the error's text when
// `text` is not one.
std::optional<Limit> parseLimit(const std::string& text, std::string* error);
// The fields of the limits dialog checked one by one, in the operator's
// words: the field at fault and why ("Haut : « 2a0 » n'est pas un nombre").
// A decimal comma is a decimal point ("20,5"); empty hold is 0.
struct LimitFields {
  enum class Field { None, Low, High, Bounds, Hold };
  std::optional<Limit> limit;
  Field field = Field::None;
  std::string why;
};
LimitFields checkLimitFields(const std::string& quantity, std::string low, std::string high, std::string hold);
// The same text back ("battery_voltage=30..42@0" written without the @0).
std::string limitSpec(const Limit& l);
// Plain decimal text of a bound ("20", "0.5").
std::string boundText(double v);

struct Trip {
  std::string quantity;  // a limit quantity, or "silence"
  // What tripped it (ms of silence for "silence"); with a hold, the value
  // farthest beyond its bound during the hold, not the last frame's.
  double value = 0;
  double frameValue = 0;  // the tripping frame's own value for the limit
  double bound = 0;
  bool hasValue = true;  // false only when rebuilt from a row without one
  bool high = true;      // above the high bound (or silence), else below the low one
  int holdMs = 0;        // the limit's hold time
  monitor::Sample frame; // the tripping frame (none for silence)
  std::int64_t timeUs = 0;
  // "battery_current > 20", "battery_current > 20 for 500 ms", and after a
  // hold whose worst value was not the tripping frame's,
  // "battery_current > 20 for 500 ms (worst 60)" (the row's note)
  std::string note() const;
  // "Courant batterie 25 A > 20 A", "… > 20 A pendant 500 ms" (what the operator reads)
  std::string operatorText() const;
  // The trip box's words: "Arrêt de sécurité : Courant batterie 25 A > 20 A",
  // then " (14:03:12)" when `clock` is given.
  std::string boxText(const std::string& clock = {}) const;
};

// A trip rebuilt from its recorded row (the limit from the note, the value
// from the tripping frame, a speed with `wheelDiameterCm`), so that a plot
// says what the trip box said; nothing when the note is not a trip's.
std::optional<Trip> tripFromRow(const monitor::Sample& row, double wheelDiameterCm);

class SafetyMonitor {
 public:
  void setLimits(std::vector<Limit> limits) { limits_ = std::move(limits); resetHolds(); }
  const std::vector<Limit>& limits() const { return limits_; }
  // Extra limits for one run (a sequence's); cleared by clearExtra().
  void addExtra(const Limit& l) { extra_.push_back(l); resetHolds(); }
  void clearExtra() { extra_.clear(); resetHolds(); }
  // Silence limit in ms (0: none).
  void setSilenceMs(int ms) { silenceMs_ = ms; }
  int silenceMs() const { return silenceMs_; }
  // How many limits are set (silence counts as one).
  int activeCount() const;

  // The link went on (at `nowUs`): the limits watch again after a trip,
  // silence too. Off: silence is no longer watched, the limits still are.
  void arm(std::int64_t nowUs);
  void disarm() {
    armed_ = false;
    resetHolds();
  }
  bool armed() const { return armed_; }
  // Whether the limits watch the frames (false only after a trip, until the
  // link is switched on again).
  bool watching() const { return !resting_; }

  // A received frame; `wheelDiameterCm` of the moment for the speed. Returns
  // the trip it causes, after which the limits rest until armed again.
  std::optional<Trip> onSample(const monitor::Sample& s, double wheelDiameterCm);
  // The clock, for silence: a trip when no frame came for silenceMs.
  std::optional<Trip> onClock(std::int64_t nowUs);

 private:
  void resetHolds();
  std::optional<Trip> check(const Limit& l, std::size_t index, double value, const monitor::Sample& s);

  std::vector<Limit> limits_, extra_;
  std::vector<std::int64_t> outSince_;  // per limit (limits_ then extra_), -1: inside
  std::vector<double> worst_;           // per limit, while outside: the value farthest beyond
  int silenceMs_ = 0;
  bool armed_ = false;
  bool resting_ = false;
  std::int64_t lastFrameUs_ = 0;
};

// The value a sample gives a limit's quantity, if it carries it.
std::optional<double> limitValue(const std::string& quantity, const monitor::Sample& s, double wheelDiameterCm);

}  // namespace safety
