#pragma once
// The curves of the trend plots, fed by the line monitor's samples: speed
// (km/h, from each sector period with the wheel diameter of the moment, by
// the same conversion as the speed meter) and electrical frequency (Hz),
// battery voltage (V) and current (A), modulation index (%), offset angle
// (deg), and the phase advance the operator sent (deg, a step line). Each
// keeps at least ten minutes at the line's top rate.

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "line_monitor.h"
#include "trend_buffer.h"

namespace trends {

enum class Series { Speed, Frequency, BatteryVoltage, BatteryCurrent, ModulationIndex, OffsetAngle, PhaseAdvance };
constexpr int kSeriesCount = 7;

// Something that happened on the line side, drawn as a labelled vertical line.
struct TrendEvent {
  // What happened, for how its line is drawn: a trip stands out from the rest.
  enum class Kind { Mark, Trip, Port, Result };
  std::int64_t timeUs = 0;
  std::string label;
  Kind kind = Kind::Mark;
};

class TrendModel {
 public:
  static constexpr std::size_t kMaxEvents = 1000;
  static constexpr double kHistorySeconds = 600;
  static constexpr double kTopRate = 768;  // frames a second at 38400 baud

  explicit TrendModel(double seconds = kHistorySeconds, double ratePerSecond = kTopRate);
  // Keeps everything (a recorded run opened whole).
  explicit TrendModel(TrendBuffer::Unbounded);

  // One frame from the line; `wheelDiameterCm` is the operator's wheel now.
  void add(const monitor::Sample& s, double wheelDiameterCm);
  const TrendBuffer& series(Series s) const { return buffers_[static_cast<std::size_t>(s)]; }
  // The newest sample time of any series (0 when empty).
  std::int64_t lastUs() const;
  // The oldest sample time of any series (0 when empty).
  std::int64_t firstUs() const;
  // Marks, safety trips, ports lost and opened: the newest kMaxEvents.
  const std::deque<TrendEvent>& events() const { return events_; }

 private:
  std::array<TrendBuffer, kSeriesCount> buffers_;
  std::deque<TrendEvent> events_;
};

}  // namespace trends
