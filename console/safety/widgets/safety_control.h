#pragma once
// The window's side of the safety limits. It arms them when the link's
// switching on goes out on the line and disarms them when it is switched off
// or the port closes; it feeds them every received frame as the line monitor
// decodes it, and the clock for silence. A trip records an event row, stops
// the link through the one stop path (AA 50 00 00 AA, then the controls at
// rest, nothing else written) and says why: in red in the status bar until
// the next switch-on, and in a box that does not stop anything underneath.
//
// The "Sécurité" menu: "Limites…" (the dialog) and "Couper la communication
// en quittant" (off by default: when on, closing the console with the link on
// writes AA 50 00 00 AA before the port is closed). Both are remembered in
// the settings; limits given on the command line win for that run.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "safety_limits.h"
#include "line_monitor.h"
#include "link_control.h"

class QDialog;
class QMessageBox;

namespace safety {

class SafetyControl : public QObject {
  Q_OBJECT
 public:
  SafetyControl(monitor::LineMonitor& monitor, link_control::LinkControl& link, instruments::TLedButton* comm,
                PortChannel& port, QMenu* menu, QWidget* window, std::function<double()> wheelDiameter);
  ~SafetyControl() override;

  SafetyMonitor& limits() { return limits_; }
  // Limits for this run only (the command line), over the settings.
  void useForThisRun(const std::vector<Limit>& limits, int silenceMs);
  // Sets and remembers them (the dialog).
  void setAndRemember(const std::vector<Limit>& limits, int silenceMs);

  // "Arrêt de sécurité : … (14:03:12)" until the next switch-on, else empty.
  QString tripText() const { return tripText_; }
  // "Limites : 3 actives" while armed, else empty.
  QString limitsText() const;
  bool cutOnQuit() const { return cutOnQuit_->isChecked(); }
  // The port closed or was lost: the link is off without a frame on the
  // line, and the limits rest until the next switch-on.
  void portClosed();
  QAction* limitsAction() const { return limitsAction_; }
  QAction* cutOnQuitAction() const { return cutOnQuit_; }

  // Shows the trip's box; tests put a recorder in its place.
  std::function<void(const QString& text)> showTrip;
  // Opens the limits dialog; tests drive the dialog itself.
  QDialog* openDialog();

 signals:
  void tripped(const QString& text);
  void stateChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onSample(const monitor::Sample& s);
  void trip(const Trip& t);
  void loadSettings();

  monitor::LineMonitor& monitor_;
  link_control::LinkControl& link_;
  instruments::TLedButton* comm_;
  PortChannel& port_;
  std::function<double()> wheelDiameter_;
  SafetyMonitor limits_;
  int listener_ = 0;
  QTimer silenceClock_;
  QAction* limitsAction_ = nullptr;
  QAction* cutOnQuit_ = nullptr;
  QString tripText_;
  QPointer<QMessageBox> box_;
};

}  // namespace safety
