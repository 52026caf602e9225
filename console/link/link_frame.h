#pragma once
// Wire format of the serial link between the bench console and the motor
// controller: fixed five-byte frames, the same layout in both directions.
//
//   byte 0  0xAA start marker
//   byte 1  command letter (ASCII capital)
//   byte 2  data word, high byte
//   byte 3  data word, low byte
//   byte 4  0xAA end marker
//
// The data word is big-endian. There is no checksum, length or escaping:
// 0xAA may appear in the command and data bytes and is sent as it is.

#include <array>
#include <cstdint>
#include <stdexcept>

namespace wire {

constexpr std::uint8_t kMarker = 0xAA;
constexpr std::size_t kFrameSize = 5;

// Console to controller.
constexpr std::uint8_t PhaseAdvance = 'B';     // signed, 786432 counts per 360 degrees
constexpr std::uint8_t ModeSelect = 'C';       // high = mode letter, low = 0x20
constexpr std::uint8_t LinkSwitch = 'P';       // 0x0101 on, 0x0000 off
constexpr std::uint8_t VoltageSetpoint = 'T';  // unsigned 0..1023

// Controller to console.
constexpr std::uint8_t PhaseIncrement = 'A';   // unsigned, 12582912 counts per 360 degrees
constexpr std::uint8_t OffsetAngle = 'B';      // signed, 786432 counts per 360 degrees
constexpr std::uint8_t ModulationIndex = 'I';  // unsigned, percent
constexpr std::uint8_t BatteryVoltage = 'O';   // unsigned, volts
constexpr std::uint8_t SectorPeriod = 'P';     // unsigned, 16 us ticks per 60-degree sector
constexpr std::uint8_t BatteryCurrent = 'Q';   // unsigned, amperes
constexpr std::uint8_t RotorPhase = 'S';       // unsigned, 1536 counts per electrical turn

// Mode letters carried by ModeSelect; also the values of the console's mode byte.
constexpr std::uint8_t ModeVoltage = 'T';
constexpr std::uint8_t ModeSpeed = 'V';
constexpr std::uint8_t ModeTorque = 'C';
constexpr std::uint8_t ModeIdle = 'P';

constexpr std::uint8_t kModeSelectLow = 0x20;
constexpr std::uint16_t kLinkOn = 0x0101;
constexpr std::uint16_t kLinkOff = 0x0000;

// Phase advance unit: 6 * 2097152 / 5760 counts per degree (786432 per turn).
constexpr double kPhaseAdvanceCountsPerTurn = 786432.0;

using LinkFrame = std::array<std::uint8_t, kFrameSize>;

// Frame for a command whose data word is the low 16 bits of n (two's
// complement for negative n). Callers round and range-check n beforehand.
LinkFrame encodeFrame(std::uint8_t command, std::int32_t n);

// Frame carrying explicit data bytes (ModeSelect: mode letter, 0x20).
LinkFrame encodeFrame(std::uint8_t command, std::uint8_t high, std::uint8_t low);

// The data word read as unsigned (0..65535) and as signed two's complement.
constexpr std::uint16_t decodeUnsigned(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high * 256 + low);
}
constexpr std::int32_t decodeSigned(std::uint8_t high, std::uint8_t low) {
  return high < 0x80 ? high * 256 + low : high * 256 - 65536 + low;
}

// Raised when a rounded value does not fit a signed 32-bit integer.
class RangeError : public std::range_error {
 public:
  RangeError() : std::range_error("Erreur de vérification d'étendue") {}
};

// Rounds to the nearest integer, halves to the even neighbour, and checks that
// the result fits a signed 32-bit integer (RangeError otherwise, also for NaN).
std::int32_t roundToInt32(double x);

}  // namespace wire
