/*
 * Converts raw data words to engineering units and holds the catalogue of quantities. The
 * conversions are pure functions of their arguments. The name lookups all go through findQuantity,
 * which searches the one table that quantities builds.
 */
#include "quantities.h"

#include "link_frame.h"

namespace wire {

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;
}

// The product stays exact in 32 bits: at most 65535 * 360 = 23592600. A word of 384 gives 90
// degrees.
double rotorPhaseDegrees(std::uint16_t u) {
  return static_cast<double>(static_cast<std::int32_t>(u) * 360) / 1536.0;
}

double electricalFrequencyHz(std::uint16_t u) {
  // 62500 ticks of 16 us make a second and six sectors an electrical turn, so u = 125 gives 62500
  // / 750, about 83.3 Hz.
  return static_cast<double>(62500.0L / static_cast<long double>(static_cast<std::int32_t>(u) * 6));
}

double speedKmh(double diameterCm, std::uint16_t u) {
  // Centimetres to metres, times pi for the circumference, times 3.6 for km/h; 6 * 20 is the 120
  // sectors of a wheel turn. A 50 cm wheel at u = 125 gives about 23.6 km/h. Regrouping the
  // factors can change the last digits.
  const long double v = static_cast<long double>(diameterCm) / 100 * kPi * 3.6L * 62500 /
                        static_cast<long double>(static_cast<std::int32_t>(u) * 6 * 20);
  return static_cast<double>(v);
}

double phaseIncrementDegrees(std::uint16_t u) {
  return static_cast<double>(static_cast<std::int32_t>(u) * 360) / 12582912.0;
}

// The product is formed in 32-bit integers before the division, which leaves ample room for a
// signed 16-bit word: -21845 gives about -10 degrees.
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

const std::vector<Quantity>& quantities() {
  // Built on the first call and never changed after, so the pointers findQuantity returns into it
  // stay valid while the program runs.
  static const std::vector<Quantity> all = {
      // Received.
      {"rotor_phase", "Phase rotor", "deg", "\u00b0"},
      {"electrical_frequency", "Fr\u00e9quence \u00e9lectrique", "Hz", "Hz"},
      {"speed", "Vitesse", "km/h", "km/h"},
      {"modulation_index", "Indice de modulation", "%", "%"},
      {"phase_increment", "Incr\u00e9ment de phase", "deg", "\u00b0"},
      {"offset_angle", "Angle de d\u00e9calage", "deg", "\u00b0"},
      {"battery_voltage", "Tension batterie", "V", "V"},
      {"battery_current", "Courant batterie", "A", "A"},
      // Sent.
      {"link_switch", "Communication", "", ""},
      {"mode", "Mode", "", ""},
      {"voltage_setpoint", "Consigne de tension", "V", "V"},
      {"phase_advance", "Avance envoy\u00e9e", "deg", "\u00b0"},
  };
  return all;
}

const Quantity* findQuantity(std::string_view name) {
  // Compares the characters, not the pointers; a linear search is enough for a table this short.
  for (const Quantity& q : quantities())
    if (name == q.name) return &q;
  return nullptr;
}

std::string frenchName(std::string_view name) {
  const Quantity* q = findQuantity(name);
  return q ? q->french : std::string(name);
}

std::string shownUnit(std::string_view name) {
  const Quantity* q = findQuantity(name);
  return q ? q->shownUnit : "";
}

const std::vector<std::string>& measuredQuantities() {
  // These must be spelled as in the catalogue, or their French name and unit are not found. The
  // rotor phase and phase increment are received too but are not listed here.
  static const std::vector<std::string> names = {"battery_current", "battery_voltage", "speed",
                                                 "electrical_frequency", "modulation_index", "offset_angle"};
  return names;
}

}  // namespace wire
