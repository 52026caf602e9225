#pragma once
// The line side of the console: the serial port's line thread, the line
// monitor on every byte both ways, the safety limits on every received
// frame, the silence watch, and the stop they write. No widget, script or
// dialog runs here, so nothing the window does holds up a trip: the
// switch-off frame AA 50 00 00 AA goes out from the line thread itself, once,
// never inside another frame, and the window's own writes are held until it
// has caught up (it then puts its controls at rest). The window, the
// recorder's and the publisher's feeds listen to the monitor; the headless
// modes use the same object.
//
// Thread-safe: configuration comes from the window's thread, frames from the
// line thread, the quit signals' last resort from a thread of its own.

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line_monitor.h"
#include "realtime.h"
#include "safety_limits.h"
#include "serial_port.h"

namespace line {

class LineSide {
 public:
  explicit LineSide(SerialPort& port);
  ~LineSide();
  LineSide(const LineSide&) = delete;
  LineSide& operator=(const LineSide&) = delete;

  SerialPort& port() { return port_; }
  // A real-time priority for the port's threads (reader and writer), where
  // the system grants one; asked once, the answer kept.
  const realtime::Outcome& askRealtime();
  monitor::LineMonitor& monitor() { return monitor_; }

  // The limits in force (the window's, a run's extra ones) and silence.
  void setLimits(const std::vector<safety::Limit>& limits, int silenceMs);
  void addExtraLimit(const safety::Limit& l);
  void clearExtraLimits();
  safety::SafetyMonitor limits() const;  // a copy, as they stand now
  // The wheel diameter in cm for "speed": handed over by the window when the
  // operator changes it (any thread), read on the line thread.
  void setWheelDiameter(double cm) { wheelCm_ = cm; }
  double wheelDiameter() const { return wheelCm_; }
  // Called on the line thread after a trip's switch-off frame went out (or
  // found no port): the window takes it from there.
  std::function<void(const safety::Trip&)> onTrip;
  // The last trip, from the moment it is decided (the window may not have
  // caught up yet).
  std::optional<safety::Trip> lastTrip() const;

  // The port closed or was lost: the link is off without a frame (silence is
  // no longer watched; the limits watch whatever comes next).
  void portClosed();
  // The setpoints the controller has been sent since the port was (re)opened,
  // as the frames written carry them: unknown (empty) until such a frame
  // went out, whatever the controls show.
  struct WireSetpoints {
    std::string mode;  // "voltage", "speed", "torque", "idle"; empty: unknown
    std::optional<double> voltage, advance;
  };
  WireSetpoints setpointsOnWire() const;
  // When the last voltage setpoint frames were written (at most
  // kSetpointTimesKept, oldest first): what a rate of setpoints is bounded by.
  static constexpr std::size_t kSetpointTimesKept = 64;
  std::vector<std::int64_t> voltageSetpointTimesUs() const;
  // The link as the frames written say it (LinkSwitch on or off).
  bool linkOn() const { return linkOn_; }
  std::int64_t linkOnSinceUs() const { return linkOnSinceUs_; }
  // When the last switch-off frame was written (-1: none since the port opened).
  std::int64_t linkOffSinceUs() const { return linkOffSinceUs_; }
  // The controller is sending (a frame within the last second) while the
  // link is off: a controller left running, a console restarted after a kill;
  // not the frames still on their way when the link was switched off.
  bool controllerTalkingWithLinkOff(std::int64_t nowUs);

  // From any thread: AA 50 00 00 AA from the line side, whole; with
  // `holdWindow` the window's writes are held until it has caught up. False
  // with no port open.
  bool writeStop(bool holdWindow = true);
  // "Couper la communication en quittant", as the window last set it: the
  // quit signals' last resort reads it without the window.
  void setCutOnQuit(bool on) { cutOnQuit_ = on; }
  bool cutOnQuit() const { return cutOnQuit_; }

 private:
  void onSample(const monitor::Sample& s);  // under the monitor's lock
  void runPendingTrip();                    // on the line thread, lock released

  SerialPort& port_;
  monitor::LineMonitor monitor_;
  safety::SafetyMonitor limits_;  // under the monitor's lock
  std::optional<safety::Trip> pending_, last_;
  WireSetpoints onWire_;  // under the monitor's lock
  std::deque<std::int64_t> voltageTimesUs_;  // under the monitor's lock
  std::atomic<double> wheelCm_{70.0};
  int listener_ = 0;
  std::atomic<bool> linkOn_{false};
  std::atomic<std::int64_t> linkOnSinceUs_{0};
  std::atomic<std::int64_t> linkOffSinceUs_{-1};
  std::atomic<bool> cutOnQuit_{false};
  std::optional<realtime::Outcome> realtime_;
};

}  // namespace line
