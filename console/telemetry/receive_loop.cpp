/*
 * Turns received bytes into read-outs, at most one byte per timer tick. Each byte goes into the
 * shared window, and once that holds a frame, its command letter and two data bytes go to
 * decode(), which updates the targets. A zero sector period raises FloatZeroDivide, which passes
 * through to the timer's caller.
 */
#include "receive_loop.h"

#include "number_text.h"
#include "quantities.h"

namespace telemetry {

double speedKmh(double diameterCm, unsigned u) {
  if (u == 0) throw FloatZeroDivide();
  return wire::speedKmh(diameterCm, static_cast<std::uint16_t>(u));
}

double electricalHz(unsigned u) {
  if (u == 0) throw FloatZeroDivide();
  return wire::electricalFrequencyHz(static_cast<std::uint16_t>(u));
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
  // Counted before decoding, so frames with an unknown letter or a zero period count too.
  ++frames_;
  decode(window_.bytes[1], window_.bytes[2], window_.bytes[3]);
}

void ReceiveLoop::decode(std::uint8_t command, std::uint8_t high, std::uint8_t low) {
  // Integer products of the data word stay far inside 32 bits (at most 65535 * 360).
  const unsigned u = wire::decodeUnsigned(high, low);
  switch (command) {
    case wire::RotorPhase:
      // Written through a reference to the owner's variable, so the phase outlives this call. The
      // second pointer's sum is not wrapped here: 350 plus an advance of 30 is passed as 380.
      lastRotorPhase_ = wire::rotorPhaseDegrees(u);
      targets_.setRotorPointer1(lastRotorPhase_);
      targets_.setRotorPointer2(lastRotorPhase_ + targets_.phaseAdvance());
      break;
    case wire::SectorPeriod: {
      const double speed = speedKmh(targets_.wheelDiameter(), u);  // throws before any change
      targets_.setSpeed(speed);
      // One decimal, exact ties away from zero: 12.25 shows as "12.3Hz".
      targets_.setFrequencyText(fixed(electricalHz(u), 3, 1) + "Hz");
      break;
    }
    case wire::ModulationIndex:
      targets_.setIndexText(std::to_string(u) + "%");
      break;
    case wire::PhaseIncrement:
      targets_.setIncrementText(fixed(wire::phaseIncrementDegrees(u), 2, 2) + kDegree);
      break;
    case wire::OffsetAngle:
      // The only data word decoded as signed, since an offset may be negative.
      targets_.setOffsetText(fixed(wire::offsetAngleDegrees(wire::decodeSigned(high, low)), 2, 1) + kDegree);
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
