#pragma once
// The operator's commands: the three mode buttons, the voltage setpoint and
// the phase advance. Each handler updates the lamps, the pressed states and
// the mode, and writes its frames at once, byte by byte, to the port: no
// queue, no acknowledgement, no retry. Handlers never trigger each other:
// every control state they set from code raises no event.

#include <cstdint>
#include <functional>

#include "controls.h"
#include "link_frame.h"
#include "port_channel.h"
#include "round_meters.h"

namespace commands {

// The console's control mode: 0 at start (none chosen), then one of the mode
// letters 'T', 'V', 'C' or 'P'. Owned by the main window, shared by reference.
using OperatingMode = std::uint8_t;

// The controls the commands act on (all owned by the main window).
struct CommandControls {
  instruments::TLedButton* LedButton_T = nullptr;
  instruments::TLedButton* LedButton_V = nullptr;
  instruments::TLedButton* LedButton_C = nullptr;
  instruments::TPotiSlide* Consigne_T = nullptr;
  instruments::TSlider* Avance_Phase = nullptr;
  instruments::TMeter360* Phase_Rotor = nullptr;
};

// Runs a handler; the main window's version reports what it throws in the
// application's error box.
using HandlerGuard = std::function<void(const std::function<void()>&)>;

// Writes one frame as five single-byte writes, whole; their results are not looked at.
void sendFrame(PortChannel& port, const wire::LinkFrame& frame);
// The link's switch-off (LinkSwitch off), whoever asks for it: ahead of
// everything queued, right after the frame in flight. False when it is not
// in the device's hands yet (no port, a stalled device, or the line's own
// stop already out).
bool sendSwitchOff(PortChannel& port);

class OperatorCommands {
 public:
  OperatorCommands(PortChannel& port, OperatingMode& mode, const double& lastRotorPhase,
                   const CommandControls& controls);

  // ModeSelect frame for the mode held now.
  void SendMode();

  void LedButton_TDown();
  void LedButton_TUp();
  void LedButton_VClick();
  void LedButton_VUp();
  void LedButton_CClick();
  void LedButton_CUp();
  // VoltageSetpoint frame, in voltage mode only.
  void Consigne_TChanging();
  // Moves the dial's second pointer to the rotor phase plus the advance.
  void Avance_PhaseChanging();
  // PhaseAdvance frame with the value reached.
  void Avance_PhaseChanged();

  // The data words of the two setpoints, rounded halves to even and checked
  // against the signed 32-bit range (wire::RangeError).
  static std::int32_t voltageWord(double value, double valueEnd);
  static std::int32_t phaseAdvanceWord(double degrees);

 private:
  void selectMode(instruments::TLedButton* own, instruments::TLedButton* first,
                  instruments::TLedButton* second, bool lit, OperatingMode mode);

  PortChannel& port_;
  OperatingMode& mode_;
  const double& lastRotorPhase_;
  CommandControls c_;
};

// Connects the controls' events to the handlers, as the main window does.
void connectHandlers(OperatorCommands& commands, const CommandControls& controls,
                     const HandlerGuard& guard);

}  // namespace commands
