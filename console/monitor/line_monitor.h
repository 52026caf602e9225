#pragma once
// The line-side view of the link: every byte the port receives (as it comes
// from the device, before the 4096-byte receive queue, so also the bytes that
// queue drops) and every byte the console writes. Frames are found in each
// direction by the receive loop's rule (0xAA at both ends of a sliding
// five-byte window; frames may share a marker; a received frame whose first
// byte belonged to the frame before says "overlap" in its note, so that an
// analysis can drop it), stamped with their arrival
// time and decoded into samples for any number of listeners. It also counts,
// per direction, frames and bytes a second, stray bytes (bytes in no frame),
// the queue's dropped bytes, and the age of the last received frame.
//
// Plain C++ and thread-safe: the line thread feeds it what the device
// delivers, the writer what goes out, the window its events. Listeners are
// called on the feeding thread with the monitor's lock held, so they see one
// order for everything; a listener must not block, and must not write to
// the port (the writer takes this lock after its own).

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pi_mutex.h"

namespace monitor {

// Rx and Tx are frames; Event is something that happened on the line side
// (a safety trip, a port lost or opened, a sequence's mark).
enum class Direction { Rx, Tx, Event };

// One frame, decoded. `quantity` and `unit` are static texts ("unknown" and ""
// for a letter that carries nothing known); `hasValue` is false where the
// word has no value (an unknown letter, a zero sector period).
struct Sample {
  std::int64_t timeUs = 0;  // arrival, monotonic clock
  Direction direction = Direction::Rx;
  std::uint8_t letter = 0;
  std::uint16_t raw = 0;
  bool hasValue = false;
  double value = 0;
  const char* quantity = "unknown";
  const char* unit = "";
  bool hasFrame = true;  // an event without a frame has no letter nor raw word
  std::string note;      // what an event says; a mode frame's letter
};

// The sample a frame makes: received 'S' rotor_phase (deg), 'P'
// electrical_frequency (Hz), 'I' modulation_index (%), 'A' phase_increment
// (deg), 'B' offset_angle (deg, signed), 'O' battery_voltage (V), 'Q'
// battery_current (A); sent 'P' link_switch (1 on, 0 off), 'C' mode (the mode
// letter, value its code), 'T' voltage_setpoint (V), 'B' phase_advance (deg,
// signed).
Sample decodeFrame(Direction d, std::uint8_t letter, std::uint8_t high, std::uint8_t low, std::int64_t timeUs);
// The wheel speed a sample means, km/h, for a wheel of `wheelDiameterCm`:
// only a received sector period that is not zero carries one. The one rule
// the limits, the plots and the scripts' readings all take it by.
std::optional<double> speedOf(const Sample& s, double wheelDiameterCm);

// Events a second: the count of the last ten whole 100 ms steps (the step
// under way is not counted, so a steady rate reads steady).
class RateMeter {
 public:
  void add(std::int64_t nowUs, std::uint64_t n);
  double perSecond(std::int64_t nowUs);

 private:
  void advance(std::int64_t nowUs);
  std::array<std::uint64_t, 11> buckets_{};  // the last is the step under way
  std::int64_t bucketStart_ = 0;  // of the newest bucket, in 100 ms steps
  bool started_ = false;
};

struct DirectionStats {
  std::uint64_t frames = 0, bytes = 0, stray = 0;
  double framesPerSecond = 0, bytesPerSecond = 0;
};

struct LinkStats {
  DirectionStats rx, tx;
  std::uint64_t queueDropped = 0;  // bytes the full receive queue dropped
  std::int64_t lastRxFrameAgeUs = -1;  // -1: none yet
};

// Whether the controller is sending while the console's link is off (a
// controller left running, a console restarted after a kill): a frame came
// within the last second. Frames still on their way when the link was
// switched off (at `linkOffSinceUs`; -1: not since the port opened) are not
// that: only one that arrived more than kSwitchOffGraceUs after it counts.
constexpr std::int64_t kTalkingWindowUs = 1'000'000;
constexpr std::int64_t kSwitchOffGraceUs = 1'000'000;
inline bool controllerTalkingWithLinkOff(bool linkOn, std::int64_t lastRxFrameAgeUs, std::int64_t nowUs,
                                         std::int64_t linkOffSinceUs) {
  const bool afterTheSwitchOff = linkOffSinceUs < 0 || (nowUs - lastRxFrameAgeUs) - linkOffSinceUs > kSwitchOffGraceUs;
  return !linkOn && lastRxFrameAgeUs >= 0 && lastRxFrameAgeUs <= kTalkingWindowUs && afterTheSwitchOff;
}

class LineMonitor {
 public:
  using Listener = std::function<void(const Sample&)>;

  // Bytes from the device; `dropped` of them found the receive queue full.
  void received(const std::uint8_t* data, std::size_t n, std::size_t dropped, std::int64_t nowUs);
  void written(std::uint8_t byte, std::int64_t nowUs);
  // A whole frame the console wrote (`n` of its bytes went out): a tx sample
  // exactly when all five did; its bytes never make frames with others (a
  // data word holding 0xAA makes no phantom frame).
  void writtenFrame(const std::uint8_t* bytes, std::size_t n, std::int64_t nowUs);
  // Forgets the partial windows (a port closed or opened: the line starts afresh).
  void restartLine();
  // An event row for the listeners, in arrival order with the frames.
  void event(const Sample& s);
  // An event without a frame: `quantity` (a static text) and its note.
  static Sample eventSample(const char* quantity, const std::string& note, std::int64_t timeUs);

  int addListener(Listener l);
  void removeListener(int id);

  LinkStats stats(std::int64_t nowUs);
  // Holds the monitor still: no frame, event or listener change meanwhile
  // (the lock listeners are called under; it may be taken again inside one).
  std::unique_lock<realtime::PiRecursiveMutex> hold() const { return std::unique_lock<realtime::PiRecursiveMutex>(mutex_); }

  static std::int64_t nowUs();  // the monotonic clock the samples use

 private:
  struct Window {
    std::array<std::uint8_t, 5> bytes{};
    std::array<bool, 5> inFrame{};
    int filled = 0;  // bytes taken since the line started, up to 5
  };
  void push(Direction d, Window& w, std::uint8_t b, std::int64_t nowUs);
  void notify(const Sample& s);

  Window rx_, tx_;
  DirectionStats rxStats_, txStats_;
  RateMeter rxFrames_, rxBytes_, txFrames_, txBytes_;
  std::uint64_t dropped_ = 0;
  std::int64_t lastRxFrameUs_ = -1;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextId_ = 1;
  // Shared by the line's threads and the window's: priority inheriting.
  mutable realtime::PiRecursiveMutex mutex_;
};

}  // namespace monitor
