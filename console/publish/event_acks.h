#pragma once
// The QoS 1 events the broker has not acknowledged yet, by message id.
//
// Every publication's acknowledgement comes through one callback (the
// telemetry's and the status's too), and an event's may come before the
// publishing call has handed its id back. An id acknowledged and not known
// as an event is therefore kept for a moment (kEarlyWindow) in case it is
// one about to be told; after that it is forgotten, so that the ids of
// everything else never pile up nor stand for a later event's id.

#include <chrono>
#include <cstddef>
#include <deque>
#include <set>
#include <utility>

namespace publish {

class EventAcks {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kEarlyWindow{2000};
  static constexpr std::size_t kMaxEarly = 4096;  // a flood within the window

  // An event handed to the client with `mid`: in flight, unless its
  // acknowledgement has just come.
  void sent(int mid, Clock::time_point now);
  // The broker has the publication `mid` (an event's or anything else's).
  void acknowledged(int mid, Clock::time_point now);
  // Events waiting for the broker.
  std::size_t inFlight() const { return inFlight_.size(); }
  // Acknowledgements kept in case they are an event's.
  std::size_t early() const { return early_.size(); }

 private:
  void forgetBefore(Clock::time_point t);
  std::set<int> inFlight_;
  std::deque<std::pair<int, Clock::time_point>> early_;  // oldest first
};

}  // namespace publish
