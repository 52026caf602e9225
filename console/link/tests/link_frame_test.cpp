/*
 * Checks the link's frames, data words, rounding and catalogue against values worked out by hand.
 * Encodings run as a parameterised suite that compares whole frames byte for byte; the other tests
 * call the functions directly. The expected bytes are written as literals, not taken from the
 * constants, so a changed command letter or marker fails here.
 */
#include "link_frame.h"
#include "quantities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <cmath>

using wire::LinkFrame;

namespace {

// One encoding: the frame the code builds, the bytes expected on the line, and a name that is
// printed when they differ.
struct EncodingCase {
  const char* name;
  LinkFrame frame;
  LinkFrame wire;
};

class WorkedEncodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(WorkedEncodings, frameBytesMatchTheWire) {
  EXPECT_EQ(GetParam().frame, GetParam().wire) << GetParam().name;
}

// The advances are degrees already turned into counts: 10 / 360 * 786432 = 21845.33, sent as 21845
// = 0x5555. Its negative is 65536 - 21845 = 0xAAAB, whose high byte equals the marker and must
// still go out unescaped. One degree back is -2184.53, rounded to -2185 = 0xF777.
INSTANTIATE_TEST_SUITE_P(
    Link, WorkedEncodings,
    ::testing::Values(
        EncodingCase{"advance +10", wire::encodeFrame(wire::PhaseAdvance, 21845),
                     {0xAA, 0x42, 0x55, 0x55, 0xAA}},
        EncodingCase{"advance -10", wire::encodeFrame(wire::PhaseAdvance, -21845),
                     {0xAA, 0x42, 0xAA, 0xAB, 0xAA}},
        EncodingCase{"advance -1", wire::encodeFrame(wire::PhaseAdvance, -2185),
                     {0xAA, 0x42, 0xF7, 0x77, 0xAA}},
        EncodingCase{"mode voltage",
                     wire::encodeFrame(wire::ModeSelect, wire::ModeVoltage, wire::kModeSelectLow),
                     {0xAA, 0x43, 0x54, 0x20, 0xAA}},
        EncodingCase{"mode idle",
                     wire::encodeFrame(wire::ModeSelect, wire::ModeIdle, wire::kModeSelectLow),
                     {0xAA, 0x43, 0x50, 0x20, 0xAA}},
        EncodingCase{"link on", wire::encodeFrame(wire::LinkSwitch, wire::kLinkOn),
                     {0xAA, 0x50, 0x01, 0x01, 0xAA}},
        EncodingCase{"link off", wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff),
                     {0xAA, 0x50, 0x00, 0x00, 0xAA}},
        EncodingCase{"setpoint 0", wire::encodeFrame(wire::VoltageSetpoint, 0),
                     {0xAA, 0x54, 0x00, 0x00, 0xAA}},
        EncodingCase{"setpoint 1023", wire::encodeFrame(wire::VoltageSetpoint, 1023),
                     {0xAA, 0x54, 0x03, 0xFF, 0xAA}}));

TEST(LinkEncoding, sendsOnlyTheLow16BitsWithoutClamping) {
  // The leading 1 of 0x12345 is dropped without an error, which is why callers must check the
  // range beforehand.
  EXPECT_EQ(wire::encodeFrame(wire::VoltageSetpoint, 0x12345),
            (LinkFrame{0xAA, 0x54, 0x23, 0x45, 0xAA}));
  EXPECT_EQ(wire::encodeFrame(wire::PhaseAdvance, -1), (LinkFrame{0xAA, 0x42, 0xFF, 0xFF, 0xAA}));
}

TEST(LinkDecoding, unsignedAndSignedReadingsOfTheDataWord) {
  EXPECT_EQ(wire::decodeUnsigned(0xFF, 0xFF), 65535);
  // 1 * 256 + 128 = 384.
  EXPECT_EQ(wire::decodeUnsigned(0x01, 0x80), 384);
  // 0x7F and 0x80 lie on either side of the sign switch in the high byte, so these two lines pin
  // both ends of the signed range.
  EXPECT_EQ(wire::decodeSigned(0x7F, 0xFF), 32767);
  EXPECT_EQ(wire::decodeSigned(0x80, 0x00), -32768);
  // 252 * 256 - 65536 + 24 = -1000.
  EXPECT_EQ(wire::decodeSigned(0xFC, 0x18), -1000);
  EXPECT_EQ(wire::decodeSigned(0xFF, 0xFF), -1);
}

TEST(LinkRounding, halvesGoToTheEvenNeighbour) {
  // Ties on both sides of zero, with ordinary fractions among them. Rounding halves away from zero
  // would give 171 for 170.5 and -3 for -2.5, so those cases tell the two rules apart.
  const struct {
    double x;
    int expected;
  } cases[] = {{511.5, 512}, {170.5, 170}, {255.75, 256}, {0.5, 0}, {1.5, 2},
               {-0.5, 0},    {-1.5, -2},   {-2.5, -2},    {10922.666, 10923}, {-21845.33, -21845}};
  for (const auto& c : cases) EXPECT_EQ(wire::roundToInt32(c.x), c.expected) << c.x;
}

TEST(LinkRounding, valuesOutsideInt32RaiseRangeError) {
  EXPECT_EQ(wire::roundToInt32(2147483647.0), 2147483647);
  // Both limits are themselves accepted. The minimum is written as a subtraction because
  // 2147483648 alone does not fit an int.
  EXPECT_EQ(wire::roundToInt32(-2147483648.0), -2147483647 - 1);
  // The sum is 2147483648.5, a tie that rounds to the even 2147483648, one above the largest value
  // allowed.
  EXPECT_THROW(wire::roundToInt32(2147483647.5 + 1), wire::RangeError);
  EXPECT_THROW(wire::roundToInt32(-3e9), wire::RangeError);
  EXPECT_THROW(wire::roundToInt32(std::nan("")), wire::RangeError);
}

// The catalogue: one name, French name and pair of units per quantity, for
// the recordings, the limits, the records and the plots alike.
TEST(QuantityCatalogue, namesItsQuantitiesOnceWithTheirUnits) {
  const struct {
    const char* name;
    const char* french;
    const char* unit;
    const char* shown;
  } cases[] = {
      {"speed", "Vitesse", "km/h", "km/h"},
      {"offset_angle", "Angle de d\u00e9calage", "deg", "\u00b0"},
      {"battery_current", "Courant batterie", "A", "A"},
      {"phase_advance", "Avance envoy\u00e9e", "deg", "\u00b0"},
  };
  for (const auto& c : cases) {
    const wire::Quantity* q = wire::findQuantity(c.name);
    // Stops the test here on a missing name, since the lines below dereference the pointer.
    ASSERT_NE(q, nullptr) << c.name;
    EXPECT_STREQ(q->french, c.french);
    EXPECT_STREQ(q->unit, c.unit);
    EXPECT_STREQ(q->shownUnit, c.shown);
  }
  std::set<std::string> names;
  // insert reports false for a name already in the set, which exposes a duplicate; findQuantity
  // would only ever return the first of the two.
  for (const wire::Quantity& q : wire::quantities()) EXPECT_TRUE(names.insert(q.name).second) << q.name << " twice";
  // Uses the set filled just above, so this loop has to come second.
  for (const std::string& m : wire::measuredQuantities()) EXPECT_TRUE(names.count(m)) << m << " measured, not catalogued";
  // A name it does not hold is shown as it stands, without a unit.
  EXPECT_EQ(wire::frenchName("torque"), "torque");
  EXPECT_EQ(wire::shownUnit("torque"), "");
  EXPECT_EQ(wire::findQuantity(""), nullptr);
}

}  // namespace
