#pragma once
// The console's receive loop: each tick takes at most one byte from the port,
// shows the remaining receive-queue length, slides the byte into the window
// and, when the window holds a frame, decodes the telemetry into the read-outs.
// It sends nothing.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "port_channel.h"
#include "rx_window.h"

namespace telemetry {

// Where decoded telemetry goes and what the loop reads back from the window's
// controls. The main window binds these to its instruments; tests bind them to
// recorders. Every member must be set.
struct TelemetryTargets {
  std::function<void(double)> setRotorPointer1;   // Phase_Rotor.Value1, degrees
  std::function<void(double)> setRotorPointer2;   // Phase_Rotor.Value2, degrees
  std::function<void(double)> setSpeed;           // Vitesse, km/h
  std::function<void(const std::string&)> setFrequencyText;  // Frequence
  std::function<void(const std::string&)> setIndexText;      // Indice_mod
  std::function<void(const std::string&)> setIncrementText;  // Inc_Phase
  std::function<void(const std::string&)> setOffsetText;     // Offset_angle
  std::function<void(double)> setBatteryVoltage;  // Batt_V, volts
  std::function<void(double)> setBatteryCurrent;  // Batt_I, amperes
  std::function<void(double)> setQueueFill;       // Buf_RXD_gauge, bytes
  std::function<double()> wheelDiameter;          // Diam_roue, centimetres
  std::function<double()> phaseAdvance;           // Avance_Phase, degrees
};

// Floating-point division by zero (a sector period of 0).
class FloatZeroDivide : public std::runtime_error {
 public:
  FloatZeroDivide() : std::runtime_error("Division par z\u00e9ro en virgule flottante") {}
};

// Speed in km/h for a sector period of u ticks (16 us) and a wheel of
// diameterCm: 120 sectors per wheel turn. Throws FloatZeroDivide for u = 0.
double speedKmh(double diameterCm, unsigned u);
// Electrical frequency in Hz: 62500 / (6 u). Throws FloatZeroDivide for u = 0.
double electricalHz(unsigned u);

class ReceiveLoop {
 public:
  // The window and the last rotor phase belong to the caller, which clears
  // them when the main window is created; the loop only reads and writes them.
  ReceiveLoop(PortChannel& port, RxWindow& window, double& lastRotorPhase,
              const TelemetryTargets& targets);

  // One tick. LagCount is not used. Throws FloatZeroDivide on a zero sector
  // period, after which the rest of that frame is skipped.
  void DXTimer1Timer(int LagCount);
  // Frames found in the window since the start (diagnostics).
  std::uint64_t framesDecoded() const { return frames_; }

 private:
  void decode(std::uint8_t command, std::uint8_t high, std::uint8_t low);

  PortChannel& port_;
  RxWindow& window_;
  double& lastRotorPhase_;
  const TelemetryTargets& targets_;
  std::uint64_t frames_ = 0;
};

}  // namespace telemetry
