#pragma once
// What each data word means in engineering units: one definition of every
// conversion, for the receive loop, the line monitor, its recordings and the
// plots alike. Telemetry (controller to console) and commands (console to
// controller) are listed apart: 'B' and 'P' mean different things in the two
// directions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

// Telemetry.
// 'S': rotor phase, 1536 counts per electrical turn, degrees (u * 360 formed in 32 bits).
double rotorPhaseDegrees(std::uint16_t u);
// 'P': electrical frequency in Hz, 62500 / (6 u); u must not be 0.
double electricalFrequencyHz(std::uint16_t u);
// 'P': wheel speed in km/h for a wheel of `diameterCm`: 120 sectors of u ticks
// of 16 us per wheel turn, evaluated left to right at extended precision; u
// must not be 0.
double speedKmh(double diameterCm, std::uint16_t u);
// 'A': phase increment, 12582912 counts per turn, degrees.
double phaseIncrementDegrees(std::uint16_t u);
// 'B': offset angle, signed, 786432 counts per turn, degrees.
double offsetAngleDegrees(std::int32_t s);

// Commands.
// 'T': voltage setpoint, 0..1023 for the slider's 0..36 V, volts.
constexpr double kVoltageSetpointFullScale = 36.0;
constexpr double kVoltageSetpointCounts = 1023.0;
double voltageSetpointVolts(std::uint16_t raw);
// 'B': phase advance, signed, 786432 counts per turn, degrees.
double phaseAdvanceDegrees(std::int32_t s);
// 'C': the mode a mode letter selects, as scripts and records name it:
// "voltage", "speed", "torque", "idle"; "" for a letter that is none of them.
const char* modeName(std::uint8_t letter);

// Every quantity by the name recordings, scripts, limits and records give
// it, with the operator's name for it and its units.
struct Quantity {
  const char* name;       // "battery_voltage"
  const char* french;     // "Tension batterie"
  const char* unit;       // as recorded and published: "V", "deg", "km/h"
  const char* shownUnit;  // as the operator reads it: "V", "\u00b0", "km/h"
};
const std::vector<Quantity>& quantities();
// The catalogue's entry for `name`; nullptr for a name it does not hold.
const Quantity* findQuantity(std::string_view name);
// The operator's name and unit of a quantity ("Courant batterie", "A"); a
// name the catalogue does not hold, as it stands, without a unit.
std::string frenchName(std::string_view name);
std::string shownUnit(std::string_view name);
// The quantities measured from what the controller sends, the speed among
// them: what a limit watches and a point averages.
const std::vector<std::string>& measuredQuantities();

}  // namespace wire
