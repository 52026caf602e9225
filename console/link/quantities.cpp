#include "quantities.h"

#include "link_frame.h"

namespace wire {

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;
}

double rotorPhaseDegrees(std::uint16_t u) {
  return static_cast<double>(static_cast<std::int32_t>(u) * 360) / 1536.0;
}

double electricalFrequencyHz(std::uint16_t u) {
  return static_cast<double>(62500.0L / static_cast<long double>(static_cast<std::int32_t>(u) * 6));
}

double speedKmh(double diameterCm, std::uint16_t u) {
  const long double v = static_cast<long double>(diameterCm) / 100 * kPi * 3.6L * 62500 /
                        static_cast<long double>(static_cast<std::int32_t>(u) * 6 * 20);
  return static_cast<double>(v);
}

double phaseIncrementDegrees(std::uint16_t u) {
  return static_cast<double>(static_cast<std::int32_t>(u) * 360) / 12582912.0;
}

double offsetAngleDegrees(std::int32_t s) { return s * 360 / kPhaseAdvanceCountsPerTurn; }

double voltageSetpointVolts(std::uint16_t raw) { return raw * kVoltageSetpointFullScale / kVoltageSetpointCounts; }

double phaseAdvanceDegrees(std::int32_t s) { return s * 360 / kPhaseAdvanceCountsPerTurn; }

const char* modeName(std::uint8_t letter) {
  switch (letter) {
    case ModeVoltage: return "voltage";
    case ModeSpeed: return "speed";
    case ModeTorque: return "torque";
    case ModeIdle: return "idle";
    default: return "";
  }
}

}  // namespace wire
