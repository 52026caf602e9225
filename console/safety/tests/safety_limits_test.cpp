/*
 * Checks how limits are read from text, when they trip and the words the operator gets. A spec
 * goes through parseLimit into a SafetyMonitor, rx feeds it frames stamped by hand, and the Trip
 * that comes back is compared by its note or its text. Time comes in with the frames and with
 * onClock, so hold and silence limits are tested to the exact value. A monitor rests after a trip
 * until arm is called, which is why the table tests build a new one for each case.
 */
#include "safety_limits.h"

#include <gtest/gtest.h>

using namespace safety;
using monitor::Direction;

namespace {

// The word is split into its high byte, then its low byte, and ms becomes microseconds: rx('B',
// 0xC000, 10) decodes C0 and 00 at 10000 us.
monitor::Sample rx(std::uint8_t letter, std::uint16_t word, std::int64_t ms) {
  return monitor::decodeFrame(Direction::Rx, letter, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word),
                              ms * 1000);
}

// The text written back is not always the text read: a hold of 0 is dropped, so "speed=..35@0"
// returns as "speed=..35". Equal bounds are refused like reversed ones, and a bare "20" is refused
// because no ".." says which side it bounds.
TEST(SafetyLimits, parsedFromTheirTextAndBack) {
  const struct {
    const char* text;
    bool ok;
    const char* back;
  } cases[] = {
      {"battery_current=..20", true, "battery_current=..20"},
      {"battery_voltage=30..42", true, "battery_voltage=30..42"},
      {"speed=..35@200", true, "speed=..35@200"},
      {"offset_angle=-5.5..", true, "offset_angle=-5.5.."},
      {"speed=..35@0", true, "speed=..35"},
      {"torque=..20", false, ""},
      {"battery_current=20..10", false, ""},
      {"battery_current=20..20", false, ""},
      {"battery_current=..", false, ""},
      {"battery_current=..2O", false, ""},
      {"battery_current=..20@1.5", false, ""},
      {"battery_current", false, ""},
      {"battery_current=20", false, ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto l = parseLimit(c.text, &why);
    EXPECT_EQ(l.has_value(), c.ok) << c.text;
    if (l) {
      EXPECT_EQ(limitSpec(*l), c.back);
    } else {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

// Each quantity, each bound, equality, hold times, arming: a table of frames
// through the monitor, and where it trips.
TEST(SafetyLimits, tripOnlyWhenOutOfRangeLongEnoughWhileArmed) {
  // Frame i is stamped 10 * i ms, which the hold cases count on. With @25, the reading of 10 at 20
  // ms is back inside and ends the excursion, so the one at 30 ms starts from nothing. With @20,
  // the frame at 20 ms trips, index 2: reaching the hold is enough.
  const struct {
    const char* what;
    const char* limit;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> frames;  // one every 10 ms
    int tripsAt;                                                  // frame index, -1: none
    const char* note;
  } cases[] = {
      {"current above", "battery_current=..20", {{'Q', 12}, {'Q', 20}, {'Q', 25}}, 2, "battery_current > 20"},
      {"equal to a bound is inside", "battery_current=..20", {{'Q', 20}, {'Q', 20}}, -1, ""},
      {"voltage below", "battery_voltage=30..42", {{'O', 38}, {'O', 29}}, 1, "battery_voltage < 30"},
      {"voltage above", "battery_voltage=30..42", {{'O', 43}}, 0, "battery_voltage > 42"},
      {"other quantities do not count", "battery_voltage=30..42", {{'Q', 99}, {'I', 5}}, -1, ""},
      {"index", "modulation_index=..90", {{'I', 91}}, 0, "modulation_index > 90"},
      {"offset angle, signed", "offset_angle=-5..", {{'B', 0xC000}}, 0, "offset_angle < -5"},
      {"electrical frequency", "electrical_frequency=..100", {{'P', 100}}, 0, "electrical_frequency > 100"},
      // 70 cm wheel: period 300 is 13.7 km/h, 100 is 41.2 km/h.
      {"speed from the sector period", "speed=..35", {{'P', 300}, {'P', 100}}, 1, "speed > 35"},
      {"a zero period carries no speed", "speed=..35", {{'P', 0}}, -1, ""},
      {"hold longer than the excursion", "battery_current=..20@25", {{'Q', 30}, {'Q', 30}, {'Q', 10}, {'Q', 30}}, -1, ""},
      {"hold shorter than the excursion", "battery_current=..20@20", {{'Q', 30}, {'Q', 30}, {'Q', 30}, {'Q', 30}}, 2,
       "battery_current > 20 for 20 ms"},
  };
  // The offset angle case needs a signed reading: 0xC000 has its top bit set, so it is negative
  // and can fall below -5.
  for (const auto& c : cases) {
    SafetyMonitor m;
    // The optional is dereferenced at once, so a spec in this table has to be one that parseLimit
    // accepts.
    m.setLimits({*parseLimit(c.limit, nullptr)});
    m.arm(0);
    int trippedAt = -1;
    std::string note;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      if (auto t = m.onSample(rx(c.frames[i].first, c.frames[i].second, 10 * static_cast<int>(i)), 70.0)) {
        // Frames keep coming after the trip; the first index and its note are the ones compared.
        if (trippedAt < 0) {
          trippedAt = static_cast<int>(i);
          note = t->note();
        }
      }
    EXPECT_EQ(trippedAt, c.tripsAt) << c.what;
    EXPECT_EQ(note, c.note) << c.what;
  }
}

TEST(SafetyLimits, watchWithTheLinkOnOrOffAndRestAfterATripUntilSwitchedOn) {
  SafetyMonitor m;
  m.setLimits({*parseLimit("battery_current=..20", nullptr)});
  // A controller streaming while the console's link is off is watched too.
  const auto off = m.onSample(rx('Q', 30, 0), 70);
  ASSERT_TRUE(off);
  // False although a frame has just tripped: quantity limits do not wait for watching().
  EXPECT_FALSE(m.watching());
  EXPECT_FALSE(m.onSample(rx('Q', 40, 5), 70));  // resting after the trip
  m.arm(8);
  const auto t = m.onSample(rx('Q', 30, 10), 70);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->operatorText(), "Courant batterie 30 A > 20 A");
  EXPECT_EQ(t->frame.letter, 'Q');
  EXPECT_FALSE(m.onSample(rx('Q', 40, 20), 70));  // a second excursion after the trip: nothing
  // Time alone did not end the rest, as the frame at 20 ms showed. Arming does, and the same 40 A
  // trips again.
  m.arm(30);
  EXPECT_TRUE(m.onSample(rx('Q', 40, 40), 70));
  m.arm(50);
  m.disarm();  // the link switched off by hand: the limits still watch
  EXPECT_TRUE(m.onSample(rx('Q', 40, 60), 70));
}

// onClock and arm take microseconds, rx milliseconds. The frame at 1400 ms moves the start of the
// count from 1'000'000 to 1'400'000, so 1'800'000 is 400 ms of silence and 1'900'001 is 1 us past
// the limit.
TEST(SafetyLimits, silenceCountsFromTheLastFrameOrTheSwitchingOn) {
  SafetyMonitor m;
  m.setSilenceMs(500);
  EXPECT_FALSE(m.onClock(10'000'000));  // not armed
  m.arm(1'000'000);
  EXPECT_FALSE(m.onClock(1'500'000));   // exactly 500 ms: inside
  m.onSample(rx('O', 38, 1400), 70);
  EXPECT_FALSE(m.onClock(1'800'000));
  const auto t = m.onClock(1'900'001);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->note(), "silence > 500");
  EXPECT_FALSE(m.onClock(5'000'000));  // once
  // Silence counts as an active limit, even with no quantity limit set.
  EXPECT_EQ(m.activeCount(), 1);
}

// The dialog's fields, one by one, in the operator's words.
TEST(SafetyLimits, theDialogsFieldsSayWhichIsWrongAndTakeTheDecimalComma) {
  using F = LimitFields::Field;
  // Bounds blames the pair, when neither field is wrong by itself. An empty hold means the same as
  // 0.
  const struct {
    const char *low, *high, *hold;
    F field;
    const char* spec;  // the limit, when the fields make one
    const char* why;
  } cases[] = {
      {"", "20,5", "0", F::None, "battery_current=..20.5", ""},
      {" 2,5 ", "20", "", F::None, "battery_current=2.5..20", ""},
      {"", "20", "500", F::None, "battery_current=..20@500", ""},
      {"", "2a0", "0", F::High, nullptr, "Haut : \u00ab 2a0 \u00bb n'est pas un nombre"},
      {"1,2,3", "", "0", F::Low, nullptr, "Bas : \u00ab 1,2,3 \u00bb n'est pas un nombre"},
      {"42", "30", "0", F::Bounds, nullptr, "Bas (42) doit \u00eatre au-dessous de Haut (30)"},
      {"", "", "0", F::Bounds, nullptr, "donnez au moins une borne, Bas ou Haut"},
      {"", "20", "-1", F::Hold, nullptr, "Maintien : \u00ab -1 \u00bb n'est pas un nombre entier de ms (0 \u00e0 3600000)"},
      {"", "20", "1.5", F::Hold, nullptr, "Maintien : \u00ab 1.5 \u00bb n'est pas un nombre entier de ms (0 \u00e0 3600000)"},
  };
  for (const auto& c : cases) {
    const LimitFields f = checkLimitFields("battery_current", c.low, c.high, c.hold);
    EXPECT_EQ(f.field, c.field) << c.low << ".." << c.high << "@" << c.hold;
    EXPECT_EQ(f.why, c.why);
    EXPECT_EQ(f.limit ? limitSpec(*f.limit) : std::string(), c.spec ? c.spec : "");
  }
}

// What the trip box says is what a plot rebuilds from the recorded row.
TEST(SafetyLimits, aTripsOperatorTextNamesItsHoldAndIsRebuiltFromItsRow) {
  // The worst value is the highest over an upper bound and the lowest under a lower one: 25, 12,
  // 29 V reports 12 V, though the 29 V frame completes the hold. For speed the shortest period is
  // the worst: 90 gives 45.81 km/h, 100 gives 41.23.
  const struct {
    const char* limit;
    std::vector<std::pair<char, int>> frames;
    const char* text;
  } cases[] = {
      {"battery_current=..20@20", {{'Q', 27}, {'Q', 27}, {'Q', 27}}, "Courant batterie 27 A > 20 A pendant 20 ms"},
      {"battery_voltage=30..", {{'O', 12}}, "Tension batterie 12 V < 30 V"},
      {"speed=..35", {{'P', 100}}, "Vitesse 41.23 km/h > 35 km/h"},
      // The hold names the worst value it saw, not the last frame's.
      {"battery_current=..20@20", {{'Q', 60}, {'Q', 21}, {'Q', 21}}, "Courant batterie 60 A > 20 A pendant 20 ms"},
      {"battery_voltage=30..@20", {{'O', 25}, {'O', 12}, {'O', 29}}, "Tension batterie 12 V < 30 V pendant 20 ms"},
      {"speed=..35@20", {{'P', 90}, {'P', 100}, {'P', 100}}, "Vitesse 45.81 km/h > 35 km/h pendant 20 ms"},
  };
  for (const auto& c : cases) {
    SafetyMonitor m;
    m.setLimits({*parseLimit(c.limit, nullptr)});
    m.arm(0);
    std::optional<Trip> t;
    for (std::size_t i = 0; i < c.frames.size() && !t; ++i)
      t = m.onSample(rx(c.frames[i].first, c.frames[i].second, 10 * static_cast<int>(i)), 70.0);
    ASSERT_TRUE(t) << c.limit;
    EXPECT_EQ(t->operatorText(), c.text);
    // The note holds the bound and the hold but not the reading, so the reading must come from the
    // frame kept in the trip. A speed is worked out again from its period, which takes the same
    // wheel size, 70.0.
    monitor::Sample row = t->frame;  // as the line side records it
    row.quantity = "safety_trip";
    row.note = t->note();
    const std::optional<Trip> back = tripFromRow(row, 70.0);
    ASSERT_TRUE(back) << row.note;
    EXPECT_EQ(back->operatorText(), c.text);
  }
  // An ordinary note in a recording must give no trip.
  monitor::Sample notATrip;
  notATrip.note = "palier 24 V";
  EXPECT_FALSE(tripFromRow(notATrip, 70.0));
}

}  // namespace
