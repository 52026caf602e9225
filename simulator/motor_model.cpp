/*
 * Simulates the motor behind the link. onCommand() stores what a frame asks for, step() moves
 * speed, acceleration, rotor phase and fault ramps forward, and telemetryWord() converts that
 * state to link words without changing it. Commands therefore show their effect on the motion only
 * after the next step. Faults are timed from the moment the link goes on.
 */
#include "motor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
const char* modeName(std::uint8_t m) {
  switch (m) {
    case wire::ModeVoltage: return "voltage";
    case wire::ModeSpeed: return "speed";
    case wire::ModeTorque: return "torque";
    case wire::ModeIdle: return "idle";
    default: return "unknown";
  }
}
std::string hex(const wire::LinkFrame& f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %02X", f[0], f[1], f[2], f[3], f[4]);
  return buf;
}
}  // namespace

// Leaves `out` untouched on failure. The empty check is needed because strtod stops at the
// terminator of an empty text just as after a full number; the negated range test also refuses
// NaN.
bool parseFault(const std::string& text, Fault& out) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos) return false;
  const std::string kind = text.substr(0, at), when = text.substr(at + 1);
  const struct {
    const char* name;
    Fault::Kind kind;
  } kinds[] = {{"overcurrent", Fault::Overcurrent}, {"undervoltage", Fault::Undervoltage},
               {"overspeed", Fault::Overspeed}, {"silence", Fault::Silence}};
  for (const auto& k : kinds)
    if (kind == k.name) {
      char* end = nullptr;
      const double s = std::strtod(when.c_str(), &end);
      if (when.empty() || *end != '\0' || !(s >= 0 && s <= 1e6)) return false;
      out = {k.kind, s};
      return true;
    }
  return false;
}

const char* faultName(Fault::Kind k) {
  switch (k) {
    case Fault::Overcurrent: return "overcurrent (battery current climbing to 45 A)";
    case Fault::Undervoltage: return "undervoltage (battery voltage falling to 28 V)";
    case Fault::Overspeed: return "overspeed (the wheel runs away)";
    case Fault::Silence: return "silence (nothing sent, the line stays open)";
  }
  return "";
}

bool MotorModel::active(Fault::Kind k) const {
  for (std::size_t i = 0; i < faults_.size(); ++i)
    if (faults_[i].kind == k && linkOn_ && sinceLinkOn_ >= faults_[i].afterS) return true;
  return false;
}

// Empties the list as it returns it, so a start is reported once.
std::vector<Fault::Kind> MotorModel::takeStartedFaults() { return std::exchange(newlyStarted_, {}); }

// Wheel circumference over speed gives the period: 70 cm at 40 km/h gives 103.08, so 103. The
// lower clamp keeps later divisions by the period away from zero. Below roughly 0.063 km/h the
// result saturates at 65535 and reads as rest.
std::uint16_t sectorPeriodFor(double speedKmh, double wheelDiameterCm) {
  if (speedKmh <= 0.0) return 65535;
  const double u = wheelDiameterCm / 100 * kPi * 3.6 * 62500 / (speedKmh * 120);
  return static_cast<std::uint16_t>(std::clamp(std::lround(u), 1L, 65535L));
}

std::string MotorModel::onCommand(const wire::LinkFrame& f) {
  const std::uint16_t u = wire::decodeUnsigned(f[2], f[3]);
  std::string what;
  switch (f[1]) {
    case wire::LinkSwitch:
      // Only a change from off to on restarts the fault clock and ramps; a repeated "on" leaves
      // them running.
      if (!linkOn_ && u == wire::kLinkOn) {
        sinceLinkOn_ = 0;
        started_.assign(faults_.size(), false);
        faultCurrent_ = faultSag_ = 0;
      }
      linkOn_ = u == wire::kLinkOn;
      what = std::string("LinkSwitch ") + (linkOn_ ? "on" : (u == wire::kLinkOff ? "off" : "off (unknown word)"));
      break;
    case wire::ModeSelect:
      mode_ = f[2];
      what = std::string("ModeSelect ") + modeName(f[2]) + " ('" + static_cast<char>(f[2]) + "')";
      break;
    case wire::VoltageSetpoint:
      // A word of 2000 is held as 1023, while the log shows the word as received.
      setpoint_ = std::min<int>(u, 1023);
      what = "VoltageSetpoint " + std::to_string(u);
      break;
    case wire::PhaseAdvance: {
      advance_ = wire::decodeSigned(f[2], f[3]);
      char buf[64];
      std::snprintf(buf, sizeof buf, "PhaseAdvance %d counts (%.2f deg)", advance_,
                    advance_ * 360.0 / wire::kPhaseAdvanceCountsPerTurn);
      what = buf;
      break;
    }
    default:
      what = "unknown command";
  }
  return "[" + hex(f) + "] " + what;
}

// Moves the model by dt seconds; zero or negative dt changes nothing, which also protects the
// division by dt below.
void MotorModel::step(double dt) {
  if (dt <= 0) return;
  double target = 0.0;
  if (linkOn_) {
    // Speed and torque modes hold the present speed. Idle, an unknown mode or a link that is off
    // leaves the target at 0, so the wheel slows down.
    if (mode_ == wire::ModeVoltage) target = kTopSpeedKmh * setpoint_ / 1023.0;
    else if (mode_ == wire::ModeSpeed || mode_ == wire::ModeTorque) target = speed_;
  }
  if (linkOn_) {
    sinceLinkOn_ += dt;
    // Makes room for faults added after the link went on, without forgetting those already
    // started.
    started_.resize(faults_.size(), false);
    for (std::size_t i = 0; i < faults_.size(); ++i)
      if (!started_[i] && sinceLinkOn_ >= faults_[i].afterS) {
        started_[i] = true;
        newlyStarted_.push_back(faults_[i].kind);
      }
    // The faults' ramps: about a second to their full size.
    if (active(Fault::Overcurrent)) faultCurrent_ = std::min(45.0, faultCurrent_ + 60.0 * dt);
    if (active(Fault::Undervoltage)) faultSag_ = std::min(10.0, faultSag_ + 12.0 * dt);
    // Must follow the mode's choice of target, which it overrides even in idle.
    if (active(Fault::Overspeed)) target = 80.0;
  }
  const double before = speed_;
  // First-order lag: with dt 0.1 s, a fifteenth of the gap closes, so 0 towards 40 gives 2.67
  // km/h. The cap stops a step longer than 1.5 s from overshooting.
  speed_ += (target - speed_) * std::min(1.0, dt / kTimeConstantS);
  // The lag alone only creeps towards zero, so the last bit is cut off.
  if (speed_ < 0.01 && target == 0.0) speed_ = 0.0;
  accel_ = (speed_ - before) / dt;
  const std::uint16_t u = sectorPeriodFor(speed_, kWheelDiameterCm);
  if (u != 65535) {
    // Uses the rounded period so that the phase turns at the rate telemetry reports: 103 gives
    // 101.1 turns per second, or 1553.4 counts in 10 ms, which wraps to 17.4 from zero.
    const double hz = 62500.0 / (6.0 * u);
    phase_ = std::fmod(phase_ + hz * 1536.0 * dt, 1536.0);
  }
}

std::uint16_t MotorModel::telemetryWord(std::uint8_t letter) const {
  const double current = std::clamp(1.0 + 0.2 * speed_ + 3.0 * accel_, -30.0, 30.0);
  const std::uint16_t u = sectorPeriodFor(speed_, kWheelDiameterCm);
  switch (letter) {
    case wire::RotorPhase:
      return static_cast<std::uint16_t>(phase_) % 1536;
    case wire::SectorPeriod:
      return u;
    case wire::BatteryVoltage:
      // The sag comes off after the clamp, so it can go below 32: at rest 38 becomes 28.
      return static_cast<std::uint16_t>(std::clamp(std::lround(38.0 - 0.15 * current), 32L, 40L) -
                                        std::lround(faultSag_));
    case wire::BatteryCurrent:  // the link carries no sign: regenerative current reads as 0
      // The fault current acts as a floor, which lets it pass the model's own limit of 30 A.
      return static_cast<std::uint16_t>(std::max(std::max(0L, std::lround(current)), std::lround(faultCurrent_)));
    case wire::ModulationIndex:
      return static_cast<std::uint16_t>(std::lround(100.0 * std::min(speed_ / kTopSpeedKmh, 1.0)));
    case wire::PhaseIncrement: {  // phase counts (8192 per step) per 16 us clock tick
      if (u == 65535) return 0;
      const double hz = 62500.0 / (6.0 * u);
      // A period of 103 gives 20361. Periods of 32 or less would overflow the word; speed stays
      // within 80 km/h, which keeps the period at 52 or more.
      return static_cast<std::uint16_t>(std::lround(hz * 12582912.0 / 62500.0));
    }
    case wire::OffsetAngle:
      // Clamped before narrowing, then sent as two's complement: an advance of -100 at 1 A gives
      // -60, sent as 65476.
      return static_cast<std::uint16_t>(static_cast<std::int16_t>(
          std::clamp<long>(advance_ + std::lround(40.0 * current), -32768L, 32767L)));
    default:
      return 0;
  }
}

// The window survives between calls, so a frame split over two chunks is still found. It is not
// cleared after a match, so one marker can close a frame and open the next.
std::vector<wire::LinkFrame> CommandParser::feed(const std::uint8_t* data, std::size_t n) {
  std::vector<wire::LinkFrame> frames;
  for (std::size_t i = 0; i < n; ++i) {
    std::rotate(window_.begin(), window_.begin() + 1, window_.end());
    window_.back() = data[i];
    if (window_.front() == wire::kMarker && window_.back() == wire::kMarker) frames.push_back(window_);
  }
  return frames;
}

// The phase takes six of the twelve slots, the other six letters one each.
const std::vector<std::uint8_t>& telemetrySchedule() {
  static const std::vector<std::uint8_t> order{
      wire::RotorPhase, wire::SectorPeriod,    wire::RotorPhase, wire::BatteryVoltage,
      wire::RotorPhase, wire::BatteryCurrent,  wire::RotorPhase, wire::ModulationIndex,
      wire::RotorPhase, wire::PhaseIncrement,  wire::RotorPhase, wire::OffsetAngle};
  return order;
}

}  // namespace sim
