#pragma once
// A plausible BLDC motor and controller for demonstrations and end-to-end
// tests. It answers the console's commands (link switch, mode, voltage
// setpoint, phase advance) and produces the telemetry words the console shows.
// Time advances only through step(), so tests drive it deterministically.

#include <cstdint>
#include <string>
#include <vector>

#include "link_frame.h"

namespace sim {

// A fault the simulator plays, S seconds after each link-on, for tests and
// demonstrations of the console's safety limits.
struct Fault {
  enum Kind { Overcurrent, Undervoltage, Overspeed, Silence };
  Kind kind = Overcurrent;
  double afterS = 0;
};
// "overcurrent@3", "undervoltage@2.5", "overspeed@1", "silence@4"; false for
// anything else.
bool parseFault(const std::string& text, Fault& out);
const char* faultName(Fault::Kind k);

class MotorModel {
 public:
  static constexpr double kWheelDiameterCm = 70.0;
  static constexpr double kTopSpeedKmh = 40.0;   // at full voltage setpoint
  static constexpr double kTimeConstantS = 1.5;  // inertia of the rig

  // Acts on one complete command frame; returns a one-line description for the log.
  std::string onCommand(const wire::LinkFrame& frame);
  void step(double dtSeconds);

  bool linkOn() const { return linkOn_; }
  std::uint8_t mode() const { return mode_; }
  double speedKmh() const { return speed_; }
  std::int32_t phaseAdvanceCounts() const { return advance_; }
  int voltageSetpoint() const { return setpoint_; }

  // Telemetry word the controller would send for a letter ('S', 'P', ...).
  std::uint16_t telemetryWord(std::uint8_t letter) const;

  // Faults to play after each link-on (overcurrent: the battery current
  // climbs to 45 A; undervoltage: the voltage falls to 28 V; overspeed: the
  // wheel runs away; silence: nothing is sent, the line stays open).
  void addFault(const Fault& f) { faults_.push_back(f); }
  // The faults that started since the last call (for the log).
  std::vector<Fault::Kind> takeStartedFaults();
  bool silent() const { return active(Fault::Silence); }

 private:
  bool linkOn_ = false;
  std::uint8_t mode_ = wire::ModeIdle;
  int setpoint_ = 0;          // 0..1023
  std::int32_t advance_ = 0;  // 786432 counts per turn
  double speed_ = 0.0;        // km/h
  double accel_ = 0.0;        // km/h per second
  double phase_ = 0.0;        // rotor phase counts, 0..1536
  bool active(Fault::Kind k) const;
  std::vector<Fault> faults_;
  double sinceLinkOn_ = 0.0;  // seconds
  std::vector<bool> started_;
  std::vector<Fault::Kind> newlyStarted_;
  double faultCurrent_ = 0.0, faultSag_ = 0.0;  // the faults' ramps
};

// Sector period for a speed: 16 us ticks per 60-degree sector, 65535 at rest.
std::uint16_t sectorPeriodFor(double speedKmh, double wheelDiameterCm);

// Picks console frames out of a byte stream with the same five-byte window the
// console uses for telemetry.
class CommandParser {
 public:
  // Returns the frames completed by these bytes.
  std::vector<wire::LinkFrame> feed(const std::uint8_t* data, std::size_t n);

 private:
  wire::LinkFrame window_{};
};

// Repeating order of the telemetry letters: the rotor phase every other frame.
const std::vector<std::uint8_t>& telemetrySchedule();

}  // namespace sim
