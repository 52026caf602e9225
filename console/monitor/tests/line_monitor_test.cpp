#include "line_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace monitor;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DecodeFrame, everyLetterInBothDirections) {
  const struct {
    Direction d;
    std::uint8_t letter, hi, lo;
    const char* quantity;
    const char* unit;
    bool hasValue;
    double value;
  } cases[] = {
      {Direction::Rx, 'S', 0x01, 0x80, "rotor_phase", "deg", true, 90.0},
      {Direction::Rx, 'P', 0x03, 0xE8, "electrical_frequency", "Hz", true, 62500.0 / 6000.0},
      {Direction::Rx, 'P', 0x00, 0x00, "electrical_frequency", "Hz", false, 0},
      {Direction::Rx, 'I', 0x00, 0x55, "modulation_index", "%", true, 85},
      {Direction::Rx, 'A', 0x03, 0xE8, "phase_increment", "deg", true, 1000 * 360.0 / 12582912},
      {Direction::Rx, 'B', 0x80, 0x00, "offset_angle", "deg", true, -15.0},
      {Direction::Rx, 'B', 0x60, 0x00, "offset_angle", "deg", true, 11.25},
      {Direction::Rx, 'O', 0x00, 0x26, "battery_voltage", "V", true, 38},
      {Direction::Rx, 'Q', 0xFF, 0xFF, "battery_current", "A", true, 65535},  // unsigned
      {Direction::Rx, 'C', 0x12, 0x34, "unknown", "", false, 0},
      {Direction::Tx, 'P', 0x01, 0x01, "link_switch", "", true, 1},
      {Direction::Tx, 'P', 0x00, 0x00, "link_switch", "", true, 0},
      {Direction::Tx, 'C', 'T', 0x20, "mode", "", true, 'T'},
      {Direction::Tx, 'T', 0x03, 0xFF, "voltage_setpoint", "V", true, 36.0},
      {Direction::Tx, 'B', 0xAA, 0xAB, "phase_advance", "deg", true, -21845 * 360.0 / 786432},
      {Direction::Tx, 'S', 0x00, 0x01, "unknown", "", false, 0},
  };
  for (const auto& c : cases) {
    const Sample s = decodeFrame(c.d, c.letter, c.hi, c.lo, 42);
    const std::string what = std::string(1, static_cast<char>(c.letter)) + (c.d == Direction::Rx ? " rx" : " tx");
    EXPECT_EQ(s.raw, c.hi * 256 + c.lo) << what;
    EXPECT_STREQ(s.quantity, c.quantity) << what;
    EXPECT_STREQ(s.unit, c.unit) << what;
    EXPECT_EQ(s.hasValue, c.hasValue) << what;
    if (c.hasValue) {
      EXPECT_DOUBLE_EQ(s.value, c.value) << what;
    }
    EXPECT_EQ(s.timeUs, 42) << what;
  }
}

struct Rig {
  LineMonitor m;
  std::vector<Sample> got;
  Rig() {
    m.addListener([this](const Sample& s) { got.push_back(s); });
  }
  void rx(const Bytes& b, std::size_t dropped = 0, std::int64_t t = 1000) { m.received(b.data(), b.size(), dropped, t); }
};

// Only a received sector period that is not zero carries a speed: the sent
// 'P' is the link switch, and a trip's row is an event, not a new reading.
TEST(DecodeFrame, aSpeedComesOnlyFromAReceivedSectorPeriod) {
  const Sample period = decodeFrame(Direction::Rx, 'P', 0x01, 0x00, 0);
  ASSERT_TRUE(speedOf(period, 70.0));
  EXPECT_NEAR(*speedOf(period, 70.0), 70.0 / 100 * M_PI * 3.6 * 62500 / (256 * 120), 1e-9);
  EXPECT_NEAR(*speedOf(period, 35.0), *speedOf(period, 70.0) / 2, 1e-12);
  EXPECT_FALSE(speedOf(decodeFrame(Direction::Rx, 'P', 0x00, 0x00, 0), 70.0)) << "a zero period";
  EXPECT_FALSE(speedOf(decodeFrame(Direction::Tx, 'P', 0x01, 0x01, 0), 70.0)) << "the link switch";
  EXPECT_FALSE(speedOf(decodeFrame(Direction::Rx, 'O', 0x00, 0x26, 0), 70.0));
  Sample tripRow = period;
  tripRow.direction = Direction::Event;
  EXPECT_FALSE(speedOf(tripRow, 70.0));
}

TEST(LineMonitor, findsFramesByTheReceiveLoopsRuleAndCountsStrayBytes) {
  Rig r;
  // Two stray bytes, two frames sharing a marker, a frame cut short whose
  // bytes then stand between two markers four apart, and a whole frame.
  r.rx({0x01, 0x02, 0xAA, 'S', 0x01, 0x80, 0xAA, 'S', 0x01, 0x81, 0xAA, 0xAA, 'O', 0x00});
  r.rx({0xAA, 'I', 0x00, 0x07, 0xAA, 0x05});
  ASSERT_EQ(r.got.size(), 4u);
  EXPECT_EQ(r.got[0].raw, 0x0180);
  EXPECT_EQ(r.got[1].raw, 0x0181);
  EXPECT_EQ(r.got[2].letter, 0xAA);  // AA AA 'O' 00 AA: a window with a frame
  EXPECT_EQ(r.got[2].raw, 'O' * 256);
  EXPECT_STREQ(r.got[2].quantity, "unknown");
  EXPECT_EQ(r.got[3].letter, 'I');
  EXPECT_EQ(r.got[3].raw, 7);
  const LinkStats s = r.m.stats(1000);
  EXPECT_EQ(s.rx.frames, 4u);
  EXPECT_EQ(s.rx.bytes, 20u);
  // 01 and 02 leave the window in no frame; the last 05 is still in it.
  EXPECT_EQ(s.rx.stray, 2u);
  r.m.restartLine();  // the line starts afresh: 05 was stray
  EXPECT_EQ(r.m.stats(1000).rx.stray, 3u);
}

TEST(LineMonitor, aMarkerInTheDataStartsAFrameAsInTheReceiveLoop) {
  Rig r;
  // The data byte AA of the first frame is the start marker four bytes before
  // another AA: the receive loop decodes that window too.
  r.rx({0xAA, 'B', 0xAA, 0xAB, 0xAA, 'Q', 0xAA});
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].letter, 0xAB);
  EXPECT_EQ(r.got[1].raw, 0xAA * 256 + 'Q');
  EXPECT_STREQ(r.got[1].quantity, "unknown");
}

TEST(LineMonitor, directionsAreApartAndDropsAndAgesAreCounted) {
  Rig r;
  for (std::uint8_t b : Bytes{0xAA, 'P', 0x01, 0x01, 0xAA}) r.m.written(b, 500);
  r.rx({0xAA, 'P', 0x03}, 0, 600);  // half a frame
  r.rx({0xE8, 0xAA}, 2, 700);
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[0].direction, Direction::Tx);
  EXPECT_STREQ(r.got[0].quantity, "link_switch");
  EXPECT_EQ(r.got[1].direction, Direction::Rx);
  EXPECT_STREQ(r.got[1].quantity, "electrical_frequency");
  EXPECT_EQ(r.got[1].timeUs, 700);
  const LinkStats s = r.m.stats(2700);
  EXPECT_EQ(s.queueDropped, 2u);
  EXPECT_EQ(s.lastRxFrameAgeUs, 2000);
  EXPECT_EQ(s.tx.frames, 1u);
  EXPECT_EQ(s.rx.frames, 1u);
}

TEST(LineMonitor, ratesCountTheLastSecond) {
  Rig r;
  const Bytes frame{0xAA, 'S', 0x00, 0x01, 0xAA};
  // 80 frames a second for three seconds, one every 12.5 ms.
  for (int i = 0; i < 240; ++i) r.rx(frame, 0, 10'000'000 + i * 12'500);
  const LinkStats s = r.m.stats(10'000'000 + 240 * 12'500);
  EXPECT_NEAR(s.rx.framesPerSecond, 80, 2);
  EXPECT_NEAR(s.rx.bytesPerSecond, 400, 10);
  // Silence: after two quiet seconds the rates are zero.
  const LinkStats later = r.m.stats(10'000'000 + 240 * 12'500 + 2'000'000);
  EXPECT_EQ(later.rx.framesPerSecond, 0);
  EXPECT_EQ(later.rx.bytesPerSecond, 0);
}

TEST(LineMonitor, listenersComeAndGo) {
  LineMonitor m;
  int a = 0, b = 0;
  const int ida = m.addListener([&](const Sample&) { ++a; });
  m.addListener([&](const Sample&) { ++b; });
  const Bytes f{0xAA, 'S', 0x00, 0x01, 0xAA};
  m.received(f.data(), f.size(), 0, 1);
  m.removeListener(ida);
  m.received(f.data(), f.size(), 0, 2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

}  // namespace

namespace {

// The frames the console writes are exactly the frames written: a word
// holding 0xAA makes no phantom frame, as the byte rule would find.
TEST(LineMonitor, writtenFramesAreExactlyTheFramesWritten) {
  const Bytes six{0xAA, 'T', 0x00, 0xAA, 0xAA}, advance{0xAA, 'B', 0xAA, 0xAB, 0xAA};
  Rig byFrame, byByte;
  for (const Bytes& f : {six, advance, six}) {
    byFrame.m.writtenFrame(f.data(), f.size(), 10);
    for (std::uint8_t b : f) byByte.m.written(b, 10);
  }
  ASSERT_EQ(byFrame.got.size(), 3u);
  EXPECT_STREQ(byFrame.got[0].quantity, "voltage_setpoint");
  EXPECT_STREQ(byFrame.got[1].quantity, "phase_advance");
  EXPECT_GT(byByte.got.size(), 3u);  // what the byte rule would have recorded
  const LinkStats st = byFrame.m.stats(10);
  EXPECT_EQ(st.tx.frames, 3u);
  EXPECT_EQ(st.tx.bytes, 15u);
  // A frame cut short (the port lost mid-frame) is no frame.
  byFrame.m.writtenFrame(six.data(), 2, 20);
  EXPECT_EQ(byFrame.got.size(), 3u);
  EXPECT_EQ(byFrame.m.stats(20).tx.stray, 2u);
}

// A received frame whose start marker belonged to the frame before (a
// shared marker, a data byte 0xAA) is kept, as the console reads it, and
// says "overlap"; frames apart do not.
TEST(LineMonitor, receivedFramesOverlappingTheOneBeforeSaySo) {
  const struct {
    Bytes bytes;
    std::vector<std::string> notes;
  } cases[] = {
      {{0xAA, 'S', 0x01, 0x80, 0xAA, 'S', 0x01, 0x81, 0xAA}, {"", "overlap"}},
      {{0xAA, 'Q', 0xAA, 0x01, 0xAA, 0x02, 0xAA}, {"", "overlap"}},  // a data byte 0xAA starts the second
      {{0xAA, 'S', 0x01, 0x80, 0xAA, 0xAA, 'S', 0x01, 0x81, 0xAA}, {"", ""}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.rx(c.bytes);
    std::vector<std::string> notes;
    for (const Sample& s : r.got) notes.push_back(s.note);
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
