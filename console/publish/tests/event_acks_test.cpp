// Which QoS 1 events still wait for the broker, whatever order the
// acknowledgements come in and however many other publications they are
// mixed with.
#include "event_acks.h"

#include <gtest/gtest.h>

namespace {

using publish::EventAcks;
using namespace std::chrono_literals;

TEST(EventAcks, anEventIsInFlightUntilItsAcknowledgementWhicheverComesFirst) {
  EventAcks acks;
  const EventAcks::Clock::time_point t{};
  acks.sent(7, t);
  EXPECT_EQ(acks.inFlight(), 1u);
  acks.acknowledged(7, t + 1ms);
  EXPECT_EQ(acks.inFlight(), 0u);
  // Acknowledged before its publishing call handed the id back.
  acks.acknowledged(8, t + 2ms);
  acks.sent(8, t + 2ms);
  EXPECT_EQ(acks.inFlight(), 0u);
  EXPECT_EQ(acks.early(), 0u);
}

// A long session: the telemetry's acknowledgements (twenty a second) never
// pile up, and an event acknowledged early an hour later is still matched;
// an id acknowledged long ago does not stand for a later event's.
TEST(EventAcks, otherPublicationsAcknowledgementsAreForgottenAfterAMoment) {
  EventAcks acks;
  EventAcks::Clock::time_point t{};
  int mid = 0;
  for (int i = 0; i < 20 * 3600; ++i) {
    t += 50ms;
    mid = mid % 65535 + 1;
    acks.acknowledged(mid, t);
    ASSERT_LE(acks.early(), 41u);
    if (i % 600 == 0) {  // an event now and then, acknowledged early
      mid = mid % 65535 + 1;
      acks.acknowledged(mid, t);
      acks.sent(mid, t);
    }
  }
  EXPECT_EQ(acks.inFlight(), 0u);
  const int old = mid;  // acknowledged as telemetry just now
  t += EventAcks::kEarlyWindow + 1ms;
  acks.sent(old, t);  // the id used again, by an event
  EXPECT_EQ(acks.inFlight(), 1u);
  acks.acknowledged(old, t + 1ms);
  EXPECT_EQ(acks.inFlight(), 0u);
}

}  // namespace
