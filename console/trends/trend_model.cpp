/*
 * Sorts incoming samples by direction: an event becomes a labelled entry in events_, a sent frame
 * can only yield a phase advance point, and anything else goes by its letter into the buffer of
 * its quantity. The buffers are independent of one another and are reached through the numeric
 * value of Series, both when add() stores and when series() reads. firstUs() and lastUs() scan
 * those buffers to give the time span and take no account of events.
 */
#include "trend_model.h"

#include <string>

#include <algorithm>

#include "event_kinds.h"
#include "link_frame.h"
#include "quantities.h"
#include "results.h"
#include "safety_limits.h"

namespace trends {

// One buffer per Series enumerator, seven in all: a new series needs another entry in both
// constructors as well as a new kSeriesCount.
TrendModel::TrendModel(double seconds, double rate)
    : buffers_{TrendBuffer(seconds, rate), TrendBuffer(seconds, rate), TrendBuffer(seconds, rate),
               TrendBuffer(seconds, rate), TrendBuffer(seconds, rate), TrendBuffer(seconds, rate),
               TrendBuffer(seconds, rate)} {}

TrendModel::TrendModel(TrendBuffer::Unbounded u)
    : buffers_{TrendBuffer(u), TrendBuffer(u), TrendBuffer(u), TrendBuffer(u), TrendBuffer(u), TrendBuffer(u),
               TrendBuffer(u)} {}

void TrendModel::add(const monitor::Sample& s, double wheelDiameterCm) {
  auto put = [&](Series which, double v) { buffers_[static_cast<std::size_t>(which)].add(s.timeUs, v); };
  if (s.direction == monitor::Direction::Event) {
    namespace ev = monitor::events;
    const std::string q = s.quantity;
    // A trip reads as the trip box said it (the note keeps the machine names).
    const std::optional<safety::Trip> trip = q == ev::kSafetyTrip ? safety::tripFromRow(s, wheelDiameterCm) : std::nullopt;
    // A note that can't be parsed is shown raw, and an event of an unlisted quantity takes the
    // quantity itself as its label.
    std::string label = q == ev::kMark          ? s.note
                        : q == ev::kSafetyTrip  ? (trip ? trip->boxText() : "Arr\u00eat de s\u00e9curit\u00e9 : " + s.note)
                        : q == ev::kPortLost    ? std::string("Port perdu")
                        : q == ev::kPortOpened  ? std::string("Port ouvert")
                        : q == ev::kMeasurement ? "Mesure : " + [&] {
                            const auto m = results::measurementFromNote(s.note);
                            return m ? m->name : s.note;
                          }()
                        : q == ev::kPoint ? "Point : " + [&] {
                            const auto p = results::pointFromNote(s.note);
                            return p ? p->label : s.note;
                          }()
                                          : q;
    // The sequence's own rows are not for the plots.
    if (q == ev::kSequenceStart || q == ev::kSequenceEnd) return;
    const TrendEvent::Kind kind = q == ev::kSafetyTrip                         ? TrendEvent::Kind::Trip
                                  : q == ev::kPortLost || q == ev::kPortOpened ? TrendEvent::Kind::Port
                                  : q == ev::kMeasurement || q == ev::kPoint   ? TrendEvent::Kind::Result
                                                                               : TrendEvent::Kind::Mark;
    // The oldest event goes once the 1001st is in, so the deque never stays above kMaxEvents.
    events_.push_back({s.timeUs, label, kind});
    if (events_.size() > kMaxEvents) events_.pop_front();
    return;
  }
  if (s.direction == monitor::Direction::Tx) {
    if (s.letter == wire::PhaseAdvance && s.hasValue) put(Series::PhaseAdvance, s.value);
    return;
  }
  if (!s.hasValue) return;  // an unknown letter, a zero sector period
  switch (s.letter) {
    case wire::SectorPeriod:
      // Speed is worked out with the wheel diameter passed in now, so a later change of wheel
      // leaves the points already stored as they are.
      put(Series::Speed, *monitor::speedOf(s, wheelDiameterCm));
      put(Series::Frequency, s.value);
      break;
    case wire::BatteryVoltage: put(Series::BatteryVoltage, s.value); break;
    case wire::BatteryCurrent: put(Series::BatteryCurrent, s.value); break;
    case wire::ModulationIndex: put(Series::ModulationIndex, s.value); break;
    case wire::OffsetAngle: put(Series::OffsetAngle, s.value); break;
    default: break;
  }
}

std::int64_t TrendModel::lastUs() const {
  std::int64_t last = 0;
  for (const TrendBuffer& b : buffers_)
    if (!b.empty()) last = std::max(last, b.lastUs());
  return last;
}

}  // namespace trends

namespace trends {

// The flag is needed because 0 is the answer for empty buffers: used as a starting minimum, it
// would beat every positive sample time.
std::int64_t TrendModel::firstUs() const {
  std::int64_t first = 0;
  bool any = false;
  for (const TrendBuffer& b : buffers_)
    if (!b.empty()) {
      first = any ? std::min(first, b.firstUs()) : b.firstUs();
      any = true;
    }
  return first;
}

}  // namespace trends
