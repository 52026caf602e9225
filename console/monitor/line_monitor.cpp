/*
 * Turns the bytes of both directions into decoded samples and hands them to the listeners.
 * Received bytes, and sent ones reported singly, slide through a five-byte window per direction,
 * and a window with a marker at both ends becomes a sample; a frame sent whole skips the window.
 * Every path takes the one recursive mutex before it touches windows, counters or listeners, so
 * frames and events reach the listeners in a single order. The rate meters move on only when they
 * are fed or read, by the time the caller passes in.
 */
#include "line_monitor.h"

#include <algorithm>
#include <chrono>

#include "link_frame.h"
#include "quantities.h"

namespace monitor {

namespace {

// The catalogue's entries that frames carry, found once rather than by name
// for every frame on the line thread.
struct FrameQuantities {
  // Each name has to be one the catalogue holds, since decodeFrame reads the name and unit through
  // these pointers.
  const wire::Quantity* rotorPhase = wire::findQuantity("rotor_phase");
  const wire::Quantity* frequency = wire::findQuantity("electrical_frequency");
  const wire::Quantity* modulation = wire::findQuantity("modulation_index");
  const wire::Quantity* increment = wire::findQuantity("phase_increment");
  const wire::Quantity* offset = wire::findQuantity("offset_angle");
  const wire::Quantity* batteryVoltage = wire::findQuantity("battery_voltage");
  const wire::Quantity* batteryCurrent = wire::findQuantity("battery_current");
  const wire::Quantity* linkSwitch = wire::findQuantity("link_switch");
  const wire::Quantity* mode = wire::findQuantity("mode");
  const wire::Quantity* voltageSetpoint = wire::findQuantity("voltage_setpoint");
  const wire::Quantity* phaseAdvance = wire::findQuantity("phase_advance");
};

const FrameQuantities& frameQuantities() {
  // Built on the first call; the language makes that initialisation safe between threads.
  static const FrameQuantities q;
  return q;
}

}  // namespace

// The direction is switched on before the letter because a letter can mean different things each
// way: 'P' is a frequency when received and the link switch when sent. A letter with no case keeps
// the defaults, "unknown" and no value, but its raw word stays.
Sample decodeFrame(Direction d, std::uint8_t letter, std::uint8_t high, std::uint8_t low, std::int64_t timeUs) {
  Sample s;
  s.timeUs = timeUs;
  s.direction = d;
  s.letter = letter;
  s.raw = wire::decodeUnsigned(high, low);
  const std::uint16_t u = s.raw;
  const std::int32_t signedWord = wire::decodeSigned(high, low);
  // The name and unit as the catalogue holds them, with the frame's value.
  const FrameQuantities& fq = frameQuantities();
  auto set = [&s](const wire::Quantity* q, double value, bool has = true) {
    s.quantity = q->name;
    s.unit = q->unit;
    s.value = value;
    s.hasValue = has;
  };
  if (d == Direction::Rx) {
    switch (letter) {
      case wire::RotorPhase: set(fq.rotorPhase, wire::rotorPhaseDegrees(u)); break;
      // A zero period has no frequency, so the conversion is skipped and the sample goes out
      // without a value.
      case wire::SectorPeriod:
        set(fq.frequency, u == 0 ? 0.0 : wire::electricalFrequencyHz(u), u != 0);
        break;
      case wire::ModulationIndex: set(fq.modulation, u); break;
      case wire::PhaseIncrement: set(fq.increment, wire::phaseIncrementDegrees(u)); break;
      case wire::OffsetAngle: set(fq.offset, wire::offsetAngleDegrees(signedWord)); break;
      case wire::BatteryVoltage: set(fq.batteryVoltage, u); break;
      case wire::BatteryCurrent: set(fq.batteryCurrent, u); break;
      default: break;
    }
  } else {
    switch (letter) {
      // A word that is neither on nor off still names the quantity but carries no value.
      case wire::LinkSwitch: set(fq.linkSwitch, u == wire::kLinkOn ? 1.0 : 0.0, u == wire::kLinkOn || u == wire::kLinkOff); break;
      case wire::ModeSelect:
        set(fq.mode, high);
        // The high byte is the mode: 0x43 gives the value 67 and the note "C". The low byte shows
        // only in the raw word.
        s.note = std::string(1, static_cast<char>(high));
        break;
      case wire::VoltageSetpoint: set(fq.voltageSetpoint, wire::voltageSetpointVolts(u)); break;
      case wire::PhaseAdvance: set(fq.phaseAdvance, wire::phaseAdvanceDegrees(signedWord)); break;
      default: break;
    }
  }
  return s;
}

// Works from the raw period, not the decoded frequency; hasValue already rules out a zero period.
std::optional<double> speedOf(const Sample& s, double wheelDiameterCm) {
  if (s.direction != Direction::Rx || !s.hasFrame || s.letter != wire::SectorPeriod || !s.hasValue) return std::nullopt;
  return wire::speedKmh(wheelDiameterCm, s.raw);
}

Sample LineMonitor::eventSample(const char* quantity, const std::string& note, std::int64_t timeUs) {
  Sample s;
  s.timeUs = timeUs;
  s.direction = Direction::Event;
  s.quantity = quantity;
  s.hasFrame = false;
  s.note = note;
  return s;
}

void LineMonitor::event(const Sample& s) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  Sample e = s;
  e.direction = Direction::Event;
  notify(e);
}

// Shifts in one empty bucket per 100 ms step gone by: from 1,234,567 us (step 12) to 1,510,000 us
// (step 15) is three shifts.
void RateMeter::advance(std::int64_t nowUs) {
  const std::int64_t step = nowUs / 100000;
  if (!started_) {
    bucketStart_ = step;
    started_ = true;
    return;
  }
  // Eleven shifts empty the whole array, so a longer silence needs no more. A time earlier than
  // the newest bucket gives a negative gap and shifts nothing.
  const std::int64_t gap = std::min<std::int64_t>(step - bucketStart_, 11);
  for (std::int64_t i = 0; i < gap; ++i) {
    std::rotate(buckets_.begin(), buckets_.begin() + 1, buckets_.end());
    buckets_.back() = 0;
  }
  if (step > bucketStart_) bucketStart_ = step;
}

void RateMeter::add(std::int64_t nowUs, std::uint64_t n) {
  advance(nowUs);
  buckets_.back() += n;
}

double RateMeter::perSecond(std::int64_t nowUs) {
  advance(nowUs);
  std::uint64_t sum = 0;
  // Leaves out the last bucket, the step under way: two frames in each of the ten others read as
  // 20 a second.
  for (std::size_t i = 0; i + 1 < buckets_.size(); ++i) sum += buckets_[i];
  return static_cast<double>(sum);  // ten whole 100 ms steps: one second
}

std::int64_t LineMonitor::nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// All bytes of one call share its time, and dropped ones are decoded too: `dropped` only adds to a
// counter.
void LineMonitor::received(const std::uint8_t* data, std::size_t n, std::size_t dropped, std::int64_t nowUs) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  dropped_ += dropped;
  rxBytes_.add(nowUs, n);
  for (std::size_t i = 0; i < n; ++i) push(Direction::Rx, rx_, data[i], nowUs);
}

void LineMonitor::written(std::uint8_t byte, std::int64_t nowUs) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  txBytes_.add(nowUs, 1);
  push(Direction::Tx, tx_, byte, nowUs);
}

// Without this, a marker from before the break could pair with one after it. Totals and rates
// carry on.
void LineMonitor::restartLine() {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  for (auto [w, st] : {std::pair{&rx_, &rxStats_}, std::pair{&tx_, &txStats_}}) {
    // What is still in the window and in no frame was stray.
    for (int i = 5 - w->filled; i < 5; ++i)
      if (!w->inFrame[static_cast<std::size_t>(i)]) ++st->stray;
    *w = Window{};
  }
}

// A byte is judged stray only on leaving the window, when no later frame can claim it.
void LineMonitor::push(Direction d, Window& w, std::uint8_t b, std::int64_t nowUs) {
  DirectionStats& st = d == Direction::Rx ? rxStats_ : txStats_;
  ++st.bytes;
  // The oldest byte leaves the window: stray if no frame took it.
  if (w.filled == 5 && !w.inFrame[0]) ++st.stray;
  for (std::size_t i = 0; i < 4; ++i) {
    w.bytes[i] = w.bytes[i + 1];
    w.inFrame[i] = w.inFrame[i + 1];
  }
  w.bytes[4] = b;
  w.inFrame[4] = false;
  w.filled = std::min(w.filled + 1, 5);
  if (w.filled < 5 || w.bytes[0] != wire::kMarker || w.bytes[4] != wire::kMarker) return;
  // Read before the flags are all set below. In AA 53 01 02 AA 50 03 04 AA the fifth byte ends one
  // frame and starts the next, so the second is an overlap.
  const bool overlap = w.inFrame[0];  // its start marker was the frame before's byte
  w.inFrame.fill(true);
  ++st.frames;
  if (d == Direction::Rx) {
    rxFrames_.add(nowUs, 1);
    lastRxFrameUs_ = nowUs;
  } else {
    txFrames_.add(nowUs, 1);
  }
  Sample sample = decodeFrame(d, w.bytes[1], w.bytes[2], w.bytes[3], nowUs);
  // Only received samples are marked, as a sent mode frame keeps its letter in the note.
  if (overlap && d == Direction::Rx) sample.note = "overlap";
  notify(sample);
}

void LineMonitor::writtenFrame(const std::uint8_t* bytes, std::size_t n, std::int64_t nowUs) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  txBytes_.add(nowUs, n);
  txStats_.bytes += n;
  // The length is tested first, so a short write never has its fifth byte read.
  if (n != wire::kFrameSize || bytes[0] != wire::kMarker || bytes[4] != wire::kMarker) {
    txStats_.stray += n;  // cut short: no frame went out
    return;
  }
  ++txStats_.frames;
  txFrames_.add(nowUs, 1);
  notify(decodeFrame(Direction::Tx, bytes[1], bytes[2], bytes[3], nowUs));
}

// Callers hold the mutex already.
void LineMonitor::notify(const Sample& s) {
  for (const auto& [id, l] : listeners_) l(s);
}

int LineMonitor::addListener(Listener l) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  listeners_.emplace_back(nextId_, std::move(l));
  return nextId_++;
}

void LineMonitor::removeListener(int id) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& p) { return p.first == id; }),
                   listeners_.end());
}

LinkStats LineMonitor::stats(std::int64_t nowUs) {
  std::lock_guard<realtime::PiRecursiveMutex> lock(mutex_);
  LinkStats s;
  s.rx = rxStats_;
  s.tx = txStats_;
  s.rx.framesPerSecond = rxFrames_.perSecond(nowUs);
  s.rx.bytesPerSecond = rxBytes_.perSecond(nowUs);
  s.tx.framesPerSecond = txFrames_.perSecond(nowUs);
  s.tx.bytesPerSecond = txBytes_.perSecond(nowUs);
  s.queueDropped = dropped_;
  // -1 stays apart from a true age, since 0 means a frame at this very moment.
  s.lastRxFrameAgeUs = lastRxFrameUs_ < 0 ? -1 : nowUs - lastRxFrameUs_;
  return s;
}

}  // namespace monitor
