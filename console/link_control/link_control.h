#pragma once
// The port menu ("Port COM" with "COM1" and "COM2") and the communication
// switch. The menu opens and closes the serial port; the switch sends the link
// on and off; switching off returns the mode buttons, the setpoint sliders and
// the mode to rest without any other frame. Invariants after every handler:
// the port is open exactly when one item is checked, never both; the switch's
// lamp is lit exactly when it is down, and it is down only while a port is open.

#include <QAction>
#include <QObject>

#include "controls.h"
#include "operator_commands.h"
#include "serial_port.h"

namespace link_control {

struct LinkControls {
  QAction* COM11 = nullptr;  // "COM1"
  QAction* COM21 = nullptr;  // "COM2"
  instruments::TLedButton* Com_ON_OFF = nullptr;
  instruments::TLedButton* LedButton_T = nullptr;
  instruments::TLedButton* LedButton_V = nullptr;
  instruments::TLedButton* LedButton_C = nullptr;
  instruments::TPotiSlide* Consigne_T = nullptr;
  instruments::TPotiSlide* Consigne_V = nullptr;
  instruments::TPotiSlide* Consigne_C = nullptr;
};

class LinkControl : public QObject {
  Q_OBJECT
 public:
  LinkControl(SerialPort& port, commands::OperatingMode& mode, const LinkControls& controls,
              QObject* parent = nullptr);

  void COM11Click();
  void COM21Click();
  void Com_ON_OFFDown();
  void Com_ON_OFFUp();
  // The device went away while open: handled as the operator closing the
  // checked item (no frame can reach it any more).
  void onDeviceLost();

  bool com1Checked() const { return checked1_; }
  bool com2Checked() const { return checked2_; }

 private:
  void portItemClick(bool& own, bool other, const char* comName);
  void showChecks();
  void switchOffWithoutFrame();

  SerialPort& port_;
  commands::OperatingMode& mode_;
  LinkControls c_;
  bool checked1_ = false;
  bool checked2_ = false;
};

// Connects the menu items and the communication button to the handlers.
void connectHandlers(LinkControl& link, const LinkControls& controls,
                     const commands::HandlerGuard& guard);

}  // namespace link_control
