/*
 * Matches an event's id with its acknowledgement in either order: the first of the two is stored,
 * the second removes it.
 */
#include "event_acks.h"

#include <algorithm>

namespace publish {

void EventAcks::forgetBefore(Clock::time_point t) {
  while (!early_.empty() && (early_.front().second < t || early_.size() > kMaxEarly)) early_.pop_front();
}

void EventAcks::sent(int mid, Clock::time_point now) {
  forgetBefore(now - kEarlyWindow);
  const auto it = std::find_if(early_.begin(), early_.end(), [mid](const auto& e) { return e.first == mid; });
  if (it != early_.end()) {
    early_.erase(it);
    return;
  }
  inFlight_.insert(mid);
}

void EventAcks::acknowledged(int mid, Clock::time_point now) {
  forgetBefore(now - kEarlyWindow);
  if (inFlight_.erase(mid)) return;
  // This entry may be one more than kMaxEarly; the pass below then drops the oldest.
  early_.emplace_back(mid, now);
  forgetBefore(now - kEarlyWindow);
}

}  // namespace publish
