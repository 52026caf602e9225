#include "receive_loop.h"

#include "number_text.h"

namespace telemetry {

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;
}  // namespace

double speedKmh(double diameterCm, unsigned u) {
  if (u == 0) throw FloatZeroDivide();
  const long double v = static_cast<long double>(diameterCm) / 100 * kPi * 3.6L * 62500 /
                        static_cast<long double>(static_cast<std::int32_t>(u) * 6 * 20);
  return static_cast<double>(v);
}

double electricalHz(unsigned u) {
  if (u == 0) throw FloatZeroDivide();
  return static_cast<double>(62500.0L / static_cast<long double>(static_cast<std::int32_t>(u) * 6));
}

ReceiveLoop::ReceiveLoop(PortChannel& port, RxWindow& window, double& lastRotorPhase,
                         const TelemetryTargets& targets)
    : port_(port), window_(window), lastRotorPhase_(lastRotorPhase), targets_(targets) {}

void ReceiveLoop::DXTimer1Timer(int /*LagCount*/) {
  std::uint8_t byte = 0;
  if (!port_.ReadByte(byte)) return;
  targets_.setQueueFill(port_.RxCount());
  window_.push(byte);
  if (!window_.holdsFrame()) return;
  ++frames_;
  decode(window_.bytes[1], window_.bytes[2], window_.bytes[3]);
}

void ReceiveLoop::decode(std::uint8_t command, std::uint8_t high, std::uint8_t low) {
  // Integer products of the data word stay far inside 32 bits (at most 65535 * 360).
  const unsigned u = wire::decodeUnsigned(high, low);
  switch (command) {
    case wire::RotorPhase:
      lastRotorPhase_ = static_cast<double>(static_cast<std::int32_t>(u) * 360) / 1536.0;
      targets_.setRotorPointer1(lastRotorPhase_);
      targets_.setRotorPointer2(lastRotorPhase_ + targets_.phaseAdvance());
      break;
    case wire::SectorPeriod: {
      const double speed = speedKmh(targets_.wheelDiameter(), u);  // throws before any change
      targets_.setSpeed(speed);
      targets_.setFrequencyText(fixed(electricalHz(u), 3, 1) + "Hz");
      break;
    }
    case wire::ModulationIndex:
      targets_.setIndexText(std::to_string(u) + "%");
      break;
    case wire::PhaseIncrement:
      targets_.setIncrementText(
          fixed(static_cast<double>(static_cast<std::int32_t>(u) * 360) / 12582912.0, 2, 2) +
          kDegree);
      break;
    case wire::OffsetAngle:
      targets_.setOffsetText(
          fixed(wire::decodeSigned(high, low) * 360 / 786432.0, 2, 1) + kDegree);
      break;
    case wire::BatteryVoltage:
      targets_.setBatteryVoltage(u);
      break;
    case wire::BatteryCurrent:
      targets_.setBatteryCurrent(u);
      break;
    default:
      break;  // not a telemetry letter
  }
}

}  // namespace telemetry
