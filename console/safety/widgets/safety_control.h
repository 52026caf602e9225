#pragma once
// The window's side of the safety limits. The limits themselves live on the
// line side, which checks every received frame and the silence on its own
// thread and writes the switch-off frame itself. Here: the configuration,
// and what a trip does in the window once it learns of it: the controls at
// rest through the one stop path (its frame already went out; nothing else
// is written), and why, in red in the status bar until the next switch-on
// and in a box that does not stop anything underneath.
//
// The "Sécurité" menu: "Limites…" (a dialog that is not modal: the switch
// stays in reach; an unchecked row keeps its values) and "Couper la communication
// en quittant" (off by default: when on, closing the console with the link on
// writes AA 50 00 00 AA before the port is closed). Both are remembered in
// the settings; limits given on the command line win for that run.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>

#include "line_side.h"
#include "link_control.h"
#include "safety_limits.h"

class QDialog;
class QMessageBox;

namespace safety {

class SafetyControl : public QObject {
  Q_OBJECT
 public:
  SafetyControl(line::LineSide& line, link_control::LinkControl& link, instruments::TLedButton* comm, QMenu* menu,
                QWidget* window);
  ~SafetyControl() override;

  // The limits as they stand (a copy: they live on the line side).
  SafetyMonitor limits() const { return line_.limits(); }
  // A run's extra limits.
  void addExtra(const Limit& l);
  void clearExtra();
  // Limits for this run only (the command line), over the settings.
  void useForThisRun(const std::vector<Limit>& limits, int silenceMs);
  // Sets and remembers them (the dialog).
  // `disarmed`: the values of unchecked rows, kept for the dialog, not watched.
  void setAndRemember(const std::vector<Limit>& limits, int silenceMs, const std::vector<Limit>& disarmed = {});
  std::vector<Limit> disarmedLimits() const;
  // The limits and the silence watch in force besides a run's own, each with
  // where it came from: "battery_current=..20 (window)", "silence=500 (command line)".
  std::vector<std::string> limitsInForce() const;

  // "Arrêt de sécurité : … (14:03:12)" until the next switch-on, else empty.
  QString tripText() const;
  // "Limites : 3 actives" while armed, else empty.
  QString limitsText() const;
  bool cutOnQuit() const { return cutOnQuit_->isChecked(); }
  // Whether a run owns the link now: its own end cuts it, once, as the
  // window closes (unset: never).
  std::function<bool()> runOwnsLink;
  // The port closed or was lost: the link is off without a frame on the line.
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
  void trip(const Trip& t);  // on the window's thread, after the line side's stop
  void loadSettings();

  line::LineSide& line_;
  link_control::LinkControl& link_;
  instruments::TLedButton* comm_;
  QAction* limitsAction_ = nullptr;
  QAction* cutOnQuit_ = nullptr;
  const char* source_ = "window";  // where the limits in force came from
  QPointer<QMessageBox> box_;
  QPointer<QDialog> dialog_;
};

}  // namespace safety
