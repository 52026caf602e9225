/*
 * Turns the events of the mode buttons and the two sliders into frames on the link.
 * connectHandlers ties each control's signal to one handler, run through the caller's guard; the
 * handler updates lamps and the shared mode, then writes to the port. Buttons go through
 * selectMode, which ends in a ModeSelect frame, while the sliders have their value scaled to an
 * integer word first. The mode is held by reference, so the voltage slider's handler sees at once
 * what the buttons chose.
 */
#include "operator_commands.h"

#include "quantities.h"

namespace commands {

void sendFrame(PortChannel& port, const wire::LinkFrame& frame) {
  port.WriteFrame(frame.data(), frame.size());
}

bool sendSwitchOff(PortChannel& port) {
  const wire::LinkFrame off = wire::encodeFrame(wire::LinkSwitch, wire::kLinkOff);
  return port.WriteSwitchOff(off.data(), off.size());
}

OperatorCommands::OperatorCommands(PortChannel& port, OperatingMode& mode,
                                   const double& lastRotorPhase, const CommandControls& controls)
    : port_(port), mode_(mode), lastRotorPhase_(lastRotorPhase), c_(controls) {}

void OperatorCommands::SendMode() {
  sendFrame(port_, wire::encodeFrame(wire::ModeSelect, mode_, wire::kModeSelectLow));
}

// The other two buttons are cleared from code, which raises no event, so their Up handlers don't
// run and no idle frame precedes the new mode. The own button's pressed state is left as the click
// made it. The mode is stored before SendMode, which reads it.
void OperatorCommands::selectMode(instruments::TLedButton* own, instruments::TLedButton* first,
                                  instruments::TLedButton* second, bool lit, OperatingMode mode) {
  for (instruments::TLedButton* other : {first, second}) {
    other->setLedOn(false);
    other->setDown(false);
  }
  own->setLedOn(lit);
  mode_ = mode;
  SendMode();
}

// The mode frame goes first, then a zero setpoint. Resetting the slider raises no event, so the
// zero must be sent here or the link would not be told of it.
void OperatorCommands::LedButton_TDown() {
  selectMode(c_.LedButton_T, c_.LedButton_V, c_.LedButton_C, true, wire::ModeVoltage);
  c_.Consigne_T->setValue(0.0);
  sendFrame(port_, wire::encodeFrame(wire::VoltageSetpoint, 0));
}

void OperatorCommands::LedButton_TUp() {
  selectMode(c_.LedButton_T, c_.LedButton_V, c_.LedButton_C, false, wire::ModeIdle);
}

void OperatorCommands::LedButton_VClick() {
  selectMode(c_.LedButton_V, c_.LedButton_T, c_.LedButton_C, true, wire::ModeSpeed);
}

void OperatorCommands::LedButton_VUp() {
  selectMode(c_.LedButton_V, c_.LedButton_T, c_.LedButton_C, false, wire::ModeIdle);
}

void OperatorCommands::LedButton_CClick() {
  selectMode(c_.LedButton_C, c_.LedButton_V, c_.LedButton_T, true, wire::ModeTorque);
}

void OperatorCommands::LedButton_CUp() {
  selectMode(c_.LedButton_C, c_.LedButton_V, c_.LedButton_T, false, wire::ModeIdle);
}

// With 1023 counts over 36 V, 18 V gives 511.5 and rounds to 512, while 6 V gives 170.5 and rounds
// to 170: halves go to the even neighbour. A valueEnd of 0 makes the quotient infinite, which
// raises RangeError for a non-zero value.
std::int32_t OperatorCommands::voltageWord(double value, double valueEnd) {
  return wire::roundToInt32(value * wire::kVoltageSetpointCounts / valueEnd);
}

// One degree comes to about 2184.53 counts, so 10 degrees gives 21845.33, sent as 21845.
std::int32_t OperatorCommands::phaseAdvanceWord(double degrees) {
  return wire::roundToInt32(degrees * 6.0 * 2097152.0 / 5760.0);
}

void OperatorCommands::Consigne_TChanging() {
  if (mode_ != wire::ModeVoltage) return;
  const std::int32_t n = voltageWord(c_.Consigne_T->Value(), c_.Consigne_T->ValueEnd);
  sendFrame(port_, wire::encodeFrame(wire::VoltageSetpoint, n));
}

// The sum is not wrapped: a phase of 355 with an advance of 10 sets 365. Nothing is sent while the
// slider moves.
void OperatorCommands::Avance_PhaseChanging() {
  c_.Phase_Rotor->setValue2(lastRotorPhase_ + c_.Avance_Phase->Value());
}

void OperatorCommands::Avance_PhaseChanged() {
  const std::int32_t n = phaseAdvanceWord(c_.Avance_Phase->Value());
  sendFrame(port_, wire::encodeFrame(wire::PhaseAdvance, n));
}

void connectHandlers(OperatorCommands& cmd, const CommandControls& c, const HandlerGuard& guard) {
  using instruments::TLedButton;
  // The guard is copied into each connection, so the caller's may go away afterwards. The command
  // object is held by plain pointer and must outlive the controls' events.
  auto on = [&guard](auto* sender, auto signal, void (OperatorCommands::*handler)(), OperatorCommands* self) {
    QObject::connect(sender, signal, sender, [guard, self, handler] { guard([self, handler] { (self->*handler)(); }); });
  };
  on(c.LedButton_T, &TLedButton::OnDown, &OperatorCommands::LedButton_TDown, &cmd);
  on(c.LedButton_T, &TLedButton::OnUp, &OperatorCommands::LedButton_TUp, &cmd);
  // V and C listen to the click, T to the press going down. A click that raises V therefore runs
  // Up and then Click, writing idle and then speed mode again, whereas one that raises T ends in
  // idle.
  on(c.LedButton_V, &TLedButton::onClick, &OperatorCommands::LedButton_VClick, &cmd);
  on(c.LedButton_V, &TLedButton::OnUp, &OperatorCommands::LedButton_VUp, &cmd);
  on(c.LedButton_C, &TLedButton::onClick, &OperatorCommands::LedButton_CClick, &cmd);
  on(c.LedButton_C, &TLedButton::OnUp, &OperatorCommands::LedButton_CUp, &cmd);
  on(c.Consigne_T, &instruments::TPotiSlide::onChanging, &OperatorCommands::Consigne_TChanging, &cmd);
  on(c.Avance_Phase, &instruments::TSlider::OnChanging, &OperatorCommands::Avance_PhaseChanging, &cmd);
  on(c.Avance_Phase, &instruments::TSlider::OnChanged, &OperatorCommands::Avance_PhaseChanged, &cmd);
}

}  // namespace commands
