/*
 * Drives the receive loop with scripted port bytes and checks what reaches the read-outs. Bytes
 * queued on the fake port are taken one per tick, slide through a five-byte window and, once
 * markers stand at both ends, end up as values or texts in a recorder. The fixture owns the port,
 * window, last phase and recorder, and the loop works on them by reference, so tests can inspect
 * or change them between ticks. Window contents carry over from one feed to the next within a
 * test.
 */
#include "receive_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "../../port/testing/fake_channel.h"

using telemetry::ReceiveLoop;
using telemetry::RxWindow;
using telemetry::TelemetryTargets;

namespace {

// Records the latest value given to every read-out, and how often each was set.
struct Recorder {
  // Keyed by the names given in the constructor. Reading a missing key with [] creates an empty or
  // zero entry, so a read-out that was never set fails the comparison instead of crashing.
  std::map<std::string, double> values;
  std::map<std::string, std::string> texts;
  std::map<std::string, int> sets;
  std::vector<double> queueFills;
  double diameter = 70.0;
  double advance = 0.0;
  TelemetryTargets targets;

  // The setters capture this, so a Recorder must stay where it was built; a copy's targets would
  // still write into the original.
  Recorder() {
    auto number = [this](const char* name) {
      return [this, name](double v) {
        values[name] = v;
        ++sets[name];
      };
    };
    auto text = [this](const char* name) {
      return [this, name](const std::string& t) {
        texts[name] = t;
        ++sets[name];
      };
    };
    targets.setRotorPointer1 = number("Value1");
    targets.setRotorPointer2 = number("Value2");
    targets.setSpeed = number("Vitesse");
    targets.setFrequencyText = text("Frequence");
    targets.setIndexText = text("Indice_mod");
    targets.setIncrementText = text("Inc_Phase");
    targets.setOffsetText = text("Offset_angle");
    targets.setBatteryVoltage = number("Batt_V");
    targets.setBatteryCurrent = number("Batt_I");
    // Kept out of sets because the gauge moves with every byte, even when no frame is decoded;
    // totalSets() therefore counts decoded read-outs alone.
    targets.setQueueFill = [this](double v) { queueFills.push_back(v); };
    // Reads the member when called, so a test can change the diameter between frames.
    targets.wheelDiameter = [this] { return diameter; };
    targets.phaseAdvance = [this] { return advance; };
  }
};

class ReceiveLoopTest : public ::testing::Test {
 protected:
  // Feeds bytes and runs one tick per byte.
  void feed(const std::vector<std::uint8_t>& bytes) {
    port.queue(bytes);
    // A tick takes at most one byte, so this many ticks empties the queue while the port is open.
    // An exception from a tick leaves the remaining bytes queued.
    for (std::size_t i = 0; i < bytes.size(); ++i) loop.DXTimer1Timer(1);
  }
  int totalSets() const {
    int n = 0;
    for (const auto& [name, count] : rec.sets) n += count;
    return n;
  }

  FakeChannel port;
  RxWindow window;
  double lastRotorPhase = 0.0;
  Recorder rec;
  // Declared last because it is built from references to the members above and must not outlive
  // them.
  ReceiveLoop loop{port, window, lastRotorPhase, rec.targets};
};

struct TextCase {
  std::vector<std::uint8_t> frame;
  const char* control;
  const char* text;
};

// Each text is checked right after its frame, since later cases overwrite the same control. 0x03E8
// is 1000, giving 62500 / 6000 = 10.41666, shown as 10.4. 'B' words are signed, so 0x8000 gives
// -15.0, while 'I' words are unsigned, so 0xFFFF gives 65535.
TEST_F(ReceiveLoopTest, telemetryTextsMatchTheDisplayedForms) {
  const TextCase cases[] = {
      {{0xAA, 'P', 0x03, 0xE8, 0xAA}, "Frequence", "10.4Hz"},
      {{0xAA, 'P', 0x00, 0x64, 0xAA}, "Frequence", "104.2Hz"},
      {{0xAA, 'P', 0xFF, 0xFF, 0xAA}, "Frequence", "0.2Hz"},
      {{0xAA, 'I', 0x00, 0x55, 0xAA}, "Indice_mod", "85%"},
      {{0xAA, 'I', 0xFF, 0xFF, 0xAA}, "Indice_mod", "65535%"},
      {{0xAA, 'A', 0x03, 0xE8, 0xAA}, "Inc_Phase", "0.03\u00B0"},
      {{0xAA, 'B', 0xFC, 0x18, 0xAA}, "Offset_angle", "-0.5\u00B0"},
      {{0xAA, 'B', 0x80, 0x00, 0xAA}, "Offset_angle", "-15.0\u00B0"},
      {{0xAA, 'B', 0x7F, 0xFF, 0xAA}, "Offset_angle", "15.0\u00B0"},
      {{0xAA, 'B', 0x60, 0x00, 0xAA}, "Offset_angle", "11.3\u00B0"},  // exactly 11.25
      {{0xAA, 'B', 0xA0, 0x00, 0xAA}, "Offset_angle", "-11.3\u00B0"},
  };
  for (const auto& c : cases) {
    feed(c.frame);
    EXPECT_EQ(rec.texts[c.control], c.text) << c.control;
  }
}

TEST_F(ReceiveLoopTest, sectorPeriodSetsSpeedFromTheWheelDiameter) {
  feed({0xAA, 'P', 0x03, 0xE8, 0xAA});
  // 1000 ticks of 16 us are 16 ms a sector, so 120 sectors take 1.92 s; a 70 cm wheel covers about
  // 2.199 m in that time, or 4.123 km/h.
  EXPECT_NEAR(rec.values["Vitesse"], 4.1233404, 1e-7);
  feed({0xAA, 'P', 0xFF, 0xFF, 0xAA});
  EXPECT_NEAR(rec.values["Vitesse"], 0.06291814, 1e-8);
  rec.diameter = 140.0;  // read afresh at every frame
  feed({0xAA, 'P', 0x03, 0xE8, 0xAA});
  EXPECT_NEAR(rec.values["Vitesse"], 2 * 4.12334, 1e-5);
}

TEST_F(ReceiveLoopTest, rotorPhaseMovesBothPointersUnwrapped) {
  rec.advance = 10.0;
  // 0x0180 is 384 counts, and 384 * 360 / 1536 = 90 degrees; the second pointer adds the 10 degree
  // advance.
  feed({0xAA, 'S', 0x01, 0x80, 0xAA});
  EXPECT_DOUBLE_EQ(lastRotorPhase, 90.0);
  EXPECT_DOUBLE_EQ(rec.values["Value1"], 90.0);
  EXPECT_DOUBLE_EQ(rec.values["Value2"], 100.0);
  feed({0xAA, 'S', 0x06, 0x40, 0xAA});  // 1600 counts: beyond one turn, no wrap
  EXPECT_DOUBLE_EQ(lastRotorPhase, 375.0);
  EXPECT_DOUBLE_EQ(rec.values["Value2"], 385.0);
}

TEST_F(ReceiveLoopTest, batteryWordsAreUnsigned) {
  feed({0xAA, 'O', 0x00, 0x24, 0xAA, 0xAA, 'Q', 0xFF, 0xF6, 0xAA});
  EXPECT_EQ(rec.values["Batt_V"], 36.0);
  // 0xFFF6 would be -10 if read as signed.
  EXPECT_EQ(rec.values["Batt_I"], 65526.0);
}

TEST_F(ReceiveLoopTest, framesSharingAMarkerAreBothDecoded) {
  // Nine bytes make two frames: the fifth byte ends the first and starts the second.
  feed({0xAA, 'S', 0x01, 0x80, 0xAA, 'S', 0x01, 0x81, 0xAA});
  EXPECT_EQ(rec.sets["Value1"], 2);
  EXPECT_DOUBLE_EQ(lastRotorPhase, 385 * 360 / 1536.0);
}

// Leftovers from one feed precede the next, yet only the 'C' and 'X' sequences ever put markers at
// both ends, and neither letter sets a read-out.
TEST_F(ReceiveLoopTest, strayBytesAndUnknownLettersChangeNothing) {
  feed({0x01, 0x02, 0xAA, 0x10, 0xAA});             // too short to be a frame
  feed({0xAA, 'C', 0x00, 0x01, 0xAA});               // not a telemetry letter
  feed({0x00, 'R', 0x00, 0x01, 0xAA});               // no start marker
  feed({0x13, 0x37, 0xAA, 'X', 0x12, 0x34, 0xAA});   // unknown letter
  EXPECT_EQ(totalSets(), 0);
  EXPECT_DOUBLE_EQ(lastRotorPhase, 0.0);
}

TEST_F(ReceiveLoopTest, aDataByteEqualToTheMarkerCanStartAFrame) {
  // A 'B' frame whose data high byte is 0xAA; the end marker of a second window
  // arrives four bytes after that data byte, with an 'I' behind it: both act.
  feed({0xAA, 'B', 0xAA, 'I', 0xAA, 0x00, 0xAA});
  // The data word is 0xAA followed by 'I' (0x49), or -21943 signed, which scales by 15 / 32768 to
  // about -10.04. Two bytes later the window reads as an 'I' frame holding 0xAA00, or 43520.
  EXPECT_EQ(rec.texts["Offset_angle"], "-10.0\u00B0");
  EXPECT_EQ(rec.texts["Indice_mod"], "43520%");
}

TEST_F(ReceiveLoopTest, everyByteShowsTheRemainingQueueAndSilenceShowsNothing) {
  port.queue({0xAA, 'I', 0x00});
  loop.DXTimer1Timer(1);
  loop.DXTimer1Timer(1);
  loop.DXTimer1Timer(1);
  loop.DXTimer1Timer(1);  // nothing waiting: the gauge is left alone
  EXPECT_EQ(rec.queueFills, (std::vector<double>{2, 1, 0}));
  port.open = false;
  loop.DXTimer1Timer(1);
  EXPECT_EQ(rec.queueFills.size(), 3u);
  EXPECT_EQ(window.bytes, (std::array<std::uint8_t, 5>{0, 0, 0xAA, 'I', 0x00}));
}

TEST_F(ReceiveLoopTest, zeroSectorPeriodRaisesAndLeavesSpeedAndFrequency) {
  feed({0xAA, 'P', 0x03, 0xE8, 0xAA});
  port.queue({0xAA, 'P', 0x00, 0x00, 0xAA});
  // Four ticks stop just short of the end marker, so the throw comes from the fifth, inside the
  // try.
  for (int i = 0; i < 4; ++i) loop.DXTimer1Timer(1);
  try {
    loop.DXTimer1Timer(1);
    FAIL() << "no error raised";
  } catch (const telemetry::FloatZeroDivide& e) {
    EXPECT_STREQ(e.what(), "Division par z\u00e9ro en virgule flottante");
  }
  EXPECT_EQ(rec.sets["Vitesse"], 1);
  EXPECT_EQ(rec.texts["Frequence"], "10.4Hz");
  // The window keeps its bytes and the next frame is handled normally; a second
  // zero period raises again.
  EXPECT_TRUE(window.holdsFrame());
  // Four bytes are enough: the failed frame's end marker is still in the window and serves as the
  // start.
  feed({'I', 0x00, 0x09, 0xAA});
  EXPECT_EQ(rec.texts["Indice_mod"], "9%");
  port.queue({0xAA, 'P', 0x00, 0x00, 0xAA});
  for (int i = 0; i < 4; ++i) loop.DXTimer1Timer(1);
  EXPECT_THROW(loop.DXTimer1Timer(1), telemetry::FloatZeroDivide);
}

}  // namespace
