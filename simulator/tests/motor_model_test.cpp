/*
 * Drives the motor model and the command parser directly, without a terminal or a clock. Commands
 * go in as encoded wire frames, simulated time moves by the seconds handed to step, and results
 * come back mostly as raw telemetry words. Fault delays run from the link-on, so faults are added
 * before that command is sent.
 */
#include "motor_model.h"

#include <gtest/gtest.h>

namespace {

wire::LinkFrame mode(std::uint8_t m) {
  return wire::encodeFrame(wire::ModeSelect, m, wire::kModeSelectLow);
}

TEST(MotorModel, restingMotorReportsTheSlowestPeriodNeverZero) {
  sim::MotorModel motor;
  motor.step(1.0);
  EXPECT_EQ(motor.telemetryWord(wire::SectorPeriod), 65535);
  EXPECT_EQ(motor.telemetryWord(wire::PhaseIncrement), 0);
  // A period grows as speed falls, so near standstill it is held at 65535, the most a 16-bit word
  // can carry, instead of wrapping to a small value that would read as fast.
  EXPECT_EQ(sim::sectorPeriodFor(1e-9, 70.0), 65535);
  EXPECT_EQ(sim::sectorPeriodFor(4.1233404, 70.0), 1000);
}

TEST(MotorModel, voltageModeSpeedFollowsTheSetpointWithInertia) {
  sim::MotorModel motor;
  motor.onCommand(wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn));
  motor.onCommand(mode(wire::ModeVoltage));
  motor.onCommand(wire::encodeFrame(wire::VoltageSetpoint, 1023));
  motor.step(0.1);
  const double early = motor.speedKmh();
  EXPECT_GT(early, 0.0);
  EXPECT_LT(early, 10.0);
  EXPECT_GT(motor.telemetryWord(wire::BatteryCurrent), 1);  // accelerating draws current
  for (int i = 0; i < 200; ++i) motor.step(0.05);
  EXPECT_NEAR(motor.speedKmh(), 40.0, 0.1);
  // The resting test pairs 4.1233404 km/h with 1000, so 40 km/h gives about 4.1233404 * 1000 / 40
  // = 103.
  EXPECT_LT(motor.telemetryWord(wire::SectorPeriod), 110);
  EXPECT_LT(motor.telemetryWord(wire::BatteryVoltage), 38);  // sags under load
  // Link off: the motor coasts down to rest.
  motor.onCommand(wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff));
  for (int i = 0; i < 400; ++i) motor.step(0.05);
  EXPECT_EQ(motor.telemetryWord(wire::SectorPeriod), 65535);
}

TEST(MotorModel, phaseAdvanceShowsInTheOffsetAngle) {
  sim::MotorModel motor;
  const std::string log = motor.onCommand(wire::encodeFrame(wire::PhaseAdvance, -21845));
  EXPECT_EQ(log, "[AA 42 AA AB AA] PhaseAdvance -21845 counts (-10.00 deg)");
  EXPECT_EQ(wire::decodeSigned(motor.telemetryWord(wire::OffsetAngle) >> 8,
                               motor.telemetryWord(wire::OffsetAngle) & 0xFF),
            -21845 + 40);  // plus the idle current's load term
}

TEST(CommandParser, findsFramesAcrossReadsAndIgnoresNoise) {
  sim::CommandParser parser;
  // The first read ends inside a frame, so the parser must keep AA 43 54 for the next call. In the
  // second read one AA both closes a frame and opens the next: AA 43 54 20 AA, then AA 54 03 FF
  // AA, where 03 FF is 1023.
  const std::uint8_t a[] = {0x00, 0xAA, 0x43, 0x54};
  const std::uint8_t b[] = {0x20, 0xAA, 0x54, 0x03, 0xFF, 0xAA};
  EXPECT_TRUE(parser.feed(a, sizeof a).empty());
  const auto frames = parser.feed(b, sizeof b);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], mode(wire::ModeVoltage));
  EXPECT_EQ(frames[1], wire::encodeFrame(wire::VoltageSetpoint, 1023));
}

}  // namespace

namespace {

TEST(MotorFaults, eachFaultStartsItsSecondsAfterTheLinkOn) {
  sim::Fault f;
  EXPECT_TRUE(sim::parseFault("overcurrent@3", f));
  EXPECT_EQ(f.kind, sim::Fault::Overcurrent);
  EXPECT_EQ(f.afterS, 3);
  for (const char* bad : {"overcurrent", "overcurrent@", "overcurrent@x", "fire@1", "silence@-1"})
    EXPECT_FALSE(sim::parseFault(bad, f)) << bad;
  const struct {
    const char* fault;
    std::uint8_t letter;
    bool (*faulty)(std::uint16_t);
  } cases[] = {
      {"overcurrent@1", wire::BatteryCurrent, [](std::uint16_t w) { return w >= 45; }},
      {"undervoltage@1", wire::BatteryVoltage, [](std::uint16_t w) { return w <= 28; }},
      {"overspeed@1", wire::SectorPeriod, [](std::uint16_t w) { return w < sim::sectorPeriodFor(60, 70); }},
  };
  for (const auto& c : cases) {
    sim::MotorModel m;
    ASSERT_TRUE(sim::parseFault(c.fault, f));
    m.addFault(f);
    m.onCommand(wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn));
    // Nine steps make 0.9 s, short of the 1 s delay; the fifty after them reach 5.9 s, which
    // leaves a gradual fault time to pass its limit.
    for (int i = 0; i < 9; ++i) m.step(0.1);
    EXPECT_FALSE(c.faulty(m.telemetryWord(c.letter))) << c.fault << " before its time";
    EXPECT_TRUE(m.takeStartedFaults().empty());
    for (int i = 0; i < 50; ++i) m.step(0.1);
    EXPECT_TRUE(c.faulty(m.telemetryWord(c.letter))) << c.fault << ": " << m.telemetryWord(c.letter);
    // A start is held until taken and not repeated on later steps, so fifty steps still give one
    // entry.
    EXPECT_EQ(m.takeStartedFaults().size(), 1u);
  }
  sim::MotorModel quiet;
  quiet.addFault({sim::Fault::Silence, 0.5});
  quiet.onCommand(wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn));
  EXPECT_FALSE(quiet.silent());
  quiet.step(0.6);
  EXPECT_TRUE(quiet.silent());
  quiet.onCommand(wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff));
  EXPECT_FALSE(quiet.silent());
}

}  // namespace
