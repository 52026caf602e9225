#include "line_side.h"
#include "event_kinds.h"

#include "last_gasp.h"
#include "link_frame.h"
#include "quantities.h"

namespace line {

namespace {
const wire::LinkFrame kStop = wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff);
}

LineSide::LineSide(SerialPort& port) : port_(port) {
  port_.onReceived = [this](const std::uint8_t* data, std::size_t n, std::size_t dropped) {
    monitor_.received(data, n, dropped, monitor::LineMonitor::nowUs());
    runPendingTrip();
  };
  port_.onWritten = [this](std::uint8_t b) { monitor_.written(b, monitor::LineMonitor::nowUs()); };
  port_.onFrameWritten = [this](const std::uint8_t* bytes, std::size_t n) {
    monitor_.writtenFrame(bytes, n, monitor::LineMonitor::nowUs());
  };
  port_.onLineTick = [this] {
    {
      auto hold = monitor_.hold();
      if (!pending_)
        if (auto t = limits_.onClock(monitor::LineMonitor::nowUs())) pending_ = t;
    }
    runPendingTrip();
  };
  listener_ = monitor_.addListener([this](const monitor::Sample& s) { onSample(s); });
}

LineSide::~LineSide() {
  // The line thread must be out of the taps before they go.
  if (port_.isOpen()) {
    port_.blockSignals(true);
    port_.Close();
  }
  port_.onReceived = nullptr;
  port_.clearWriterTaps();
  port_.onLineTick = nullptr;
  monitor_.removeListener(listener_);
}

void LineSide::onSample(const monitor::Sample& s) {
  if (s.direction == monitor::Direction::Tx && s.hasFrame) {
    if (s.letter == wire::ModeSelect) onWire_.mode = wire::modeName(static_cast<std::uint8_t>(s.raw >> 8));
    if (s.letter == wire::VoltageSetpoint) {
      onWire_.voltage = s.value;
      voltageTimesUs_.push_back(s.timeUs);
      if (voltageTimesUs_.size() > kSetpointTimesKept) voltageTimesUs_.pop_front();
    }
    if (s.letter == wire::PhaseAdvance) onWire_.advance = s.value;
  }
  if (s.direction == monitor::Direction::Tx && s.letter == wire::LinkSwitch && s.hasValue) {
    const bool on = s.value > 0;
    linkOn_ = on;
    last_gasp::setLinkOn(on);
    if (on) {
      linkOnSinceUs_ = s.timeUs;
      limits_.arm(s.timeUs);
    } else {
      linkOffSinceUs_ = s.timeUs;
      limits_.disarm();
    }
    return;
  }
  if (s.direction != monitor::Direction::Rx || pending_) return;
  // The stop is written right after this delivery, once the lock is let go.
  if (auto t = limits_.onSample(s, wheelCm_)) pending_ = t;
}

void LineSide::runPendingTrip() {
  // Only this thread sets or takes a pending trip.
  {
    auto hold = monitor_.hold();
    if (!pending_) return;
  }
  // Nothing the window does from now on goes out before it has caught up.
  // (Taken without the monitor's lock: the writer takes that one after its own.)
  port_.holdWindowWrites();
  std::optional<safety::Trip> t;
  {
    auto hold = monitor_.hold();
    t.swap(pending_);
    last_ = t;
    // The row first, then the stop: the switch-off frame follows it.
    monitor::Sample row = t->frame;
    if (t->quantity == "silence") {
      row = monitor::LineMonitor::eventSample(monitor::events::kSafetyTrip, t->note(), t->timeUs);
      row.value = t->value;  // the silence's length, in ms
      row.hasValue = true;
    }
    row.quantity = monitor::events::kSafetyTrip;
    row.note = t->note();
    monitor_.event(row);
  }
  writeStop();
  if (onTrip) onTrip(*t);
}

bool LineSide::writeStop(bool holdWindow) { return port_.writeLineFrame(kStop.data(), kStop.size(), holdWindow); }

const realtime::Outcome& LineSide::askRealtime() {
  if (!realtime_) realtime_ = realtime::raise(port_.threadIds());
  return *realtime_;
}

void LineSide::setLimits(const std::vector<safety::Limit>& limits, int silenceMs) {
  auto hold = monitor_.hold();
  limits_.setLimits(limits);
  limits_.setSilenceMs(silenceMs);
}

void LineSide::addExtraLimit(const safety::Limit& l) {
  auto hold = monitor_.hold();
  limits_.addExtra(l);
}

void LineSide::clearExtraLimits() {
  auto hold = monitor_.hold();
  limits_.clearExtra();
}

LineSide::WireSetpoints LineSide::setpointsOnWire() const {
  auto hold = monitor_.hold();
  return onWire_;
}

std::vector<std::int64_t> LineSide::voltageSetpointTimesUs() const {
  auto hold = monitor_.hold();
  return {voltageTimesUs_.begin(), voltageTimesUs_.end()};
}

std::optional<safety::Trip> LineSide::lastTrip() const {
  auto hold = monitor_.hold();
  return last_;
}

safety::SafetyMonitor LineSide::limits() const {
  auto hold = monitor_.hold();
  return limits_;
}

void LineSide::portClosed() {
  auto hold = monitor_.hold();
  limits_.disarm();
  onWire_ = {};  // the next controller has been told nothing yet
  linkOn_ = false;
  linkOffSinceUs_ = -1;  // a controller found sending on the next opening is said at once
  last_gasp::setLinkOn(false);
}

bool LineSide::controllerTalkingWithLinkOff(std::int64_t nowUs) {
  return monitor::controllerTalkingWithLinkOff(linkOn_, monitor_.stats(nowUs).lastRxFrameAgeUs, nowUs, linkOffSinceUs_);
}

}  // namespace line
