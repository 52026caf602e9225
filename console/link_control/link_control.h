#pragma once
// The port menu ("Port COM" with "COM1", "COM2" and, after a separator, the
// serial ports the system reports) and the communication switch. The menu
// opens and closes the serial port; the switch sends the link on and off;
// switching off returns the mode buttons, the setpoint sliders and the mode to
// rest without any other frame. Escape in the window does what raising the
// switch by hand does. Invariants after every handler: the port is open
// exactly when one item is checked, never two; the switch's lamp is lit
// exactly when it is down, and it is down only while a port is open.
//
// When the open device disappears the console watches, twice a second, for
// the same device to come back and opens it again (checking its item) without
// ever switching the link on; choosing any port item ends the watch. Another
// device that merely took the same path (a new pseudo-terminal under an old
// number) is never opened.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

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
  QMenu* portMenu = nullptr;    // "Port COM": the system's ports are listed in it
  QWidget* window = nullptr;    // where Escape switches the link off
};

// What tells one device from another behind the same path: whether the path
// is a symbolic link (and which one: the link itself, as made), and whether
// the device is a pseudo-terminal, whose numbers the system hands out again
// to unrelated terminals.
struct DeviceIdentity {
  bool there = false;
  bool viaLink = false;
  std::uint64_t linkInode = 0;
  std::int64_t linkChangedNs = 0;
  bool pseudoTerminal = false;
};
DeviceIdentity identify(const QString& path);
// Whether the device now at a lost port's path is the one that was lost,
// come back: a serial adapter plugged in again, or a link path made anew for
// a live device (a restarted simulator). A pseudo-terminal opened by its own
// number never comes back, and neither does one behind a link left as it was.
bool comesBack(const DeviceIdentity& lost, const DeviceIdentity& now);

// A serial port as the system reports it.
struct PortEntry {
  QString path;  // the device path, e.g. /dev/ttyUSB0
  QString description, manufacturer, serialNumber;
};
// The system's serial ports (Qt Serial Port's list).
std::vector<PortEntry> systemPorts();
// Its menu text: "/dev/ttyUSB0 — FT232R USB UART, FTDI (A10K3XYZ)", the parts
// the system does not know left out.
QString portItemText(const PortEntry& p);

class LinkControl : public QObject {
  Q_OBJECT
 public:
  LinkControl(SerialPort& port, commands::OperatingMode& mode, const LinkControls& controls,
              QObject* parent = nullptr);

  void COM11Click();
  void COM21Click();
  void Com_ON_OFFDown();
  void Com_ON_OFFUp();
  // A port of the list (a device path), chosen as COM1 and COM2 are chosen.
  void portClick(const QString& path);
  // Escape: with the link on, raises the switch and runs Com_ON_OFFUp; with
  // the link off but the controller sending, the same (AA 50 00 00 AA and the
  // controls at rest), so that a motor left running is stopped at once.
  void stopKey();
  // Whether the controller is sending while the link is off (the line side's
  // view); unset: never.
  std::function<bool()> controllerTalking;
  // Whether Escape stops something now.
  bool stopKeyActs() const;
  // The communication switch is down (the operator's link on).
  bool linkSwitchDown() const;
  // Every stop that is not the operator's hand (a safety trip, a sequence's
  // end): raises the switch and runs Com_ON_OFFUp, link on or not.
  void stopLink();
  // The device went away while open: handled as the operator closing the
  // checked item (no frame can reach it any more), then watched for.
  void onDeviceLost();
  // Rebuilds the list of the system's ports under the separator.
  void refreshPortList();

  bool com1Checked() const { return checked_ == QLatin1String("Com1"); }
  bool com2Checked() const { return checked_ == QLatin1String("Com2"); }
  // The port name of the checked item ("Com1", "Com2" or a device path), or empty.
  QString checkedName() const { return checked_; }
  // The port name being watched for after a loss, or empty.
  QString watchedName() const { return watched_; }
  // Why the last open failed (empty after a success).
  QString lastOpenFailure() const { return port_.openFailureReason(); }
  // The items listed under the separator, as last built.
  const std::vector<QAction*>& listedItems() const { return listed_; }

  // Where the list comes from; tests list pseudo-terminals instead.
  std::function<std::vector<PortEntry>()> listPorts = systemPorts;
  // How a listed item's choice reaches the handler (set by connectHandlers).
  commands::HandlerGuard guard = [](const std::function<void()>& h) { h(); };

 signals:
  // A line for the window's status area: the port lost, reopened; `device`
  // is the path it names.
  void statusMessage(const QString& text, const QString& device);
  // A port lost with the link on came back: AA 50 00 00 AA was sent and the
  // controls put at rest, so that the screen and the controller agree.
  void stoppedOnReopen(const QString& device);

 private:
  void portItemClick(const QString& name);
  void showChecks();
  void switchOffWithoutFrame();
  void watchTick();
  QAction* itemFor(const QString& name) const;

  SerialPort& port_;
  commands::OperatingMode& mode_;
  LinkControls c_;
  QString checked_;
  QString watched_;
  DeviceIdentity openIdentity_;  // of the device checked, taken at its opening
  bool lostWithLinkOn_ = false;
  QTimer watch_;
  QAction* separator_ = nullptr;
  std::vector<QAction*> listed_;
};

// The stop key: Escape, in any window of the application, while the
// communication button is down (or the controller sends with the link off),
// is that button raised by hand. Otherwise the key goes where it was going.
class StopKeyFilter : public QObject {
  Q_OBJECT
 public:
  StopKeyFilter(LinkControl* link, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LinkControl* link_;
  const QEvent* lastKey_ = nullptr;
  quint64 lastKeyTime_ = 0;
  QPointer<QWidget> lastWidget_;
};

// Connects the menu items, the communication button and the stop key to the handlers.
void connectHandlers(LinkControl& link, const LinkControls& controls,
                     const commands::HandlerGuard& guard);

}  // namespace link_control
