#pragma once
// The bench console's main window. It is a builder and a switchboard: it
// creates every control from the layout tables, owns the state the parts
// share (the receive window, the last rotor phase, the operating mode, the
// serial port) and connects the controls' events to the handlers of the
// receive loop, the operator commands and the link controls. It holds no
// telemetry or command logic of its own.

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <map>
#include <memory>

#include "archiver.h"
#include "bar_meter.h"
#include "bench_core.h"
#include "essais_window.h"
#include "controls.h"
#include "error_box.h"
#include "help_menu.h"
#include "line_monitor.h"
#include "line_side.h"
#include "window_feed.h"
#include "link_control.h"
#include "link_status.h"
#include "operator_commands.h"
#include "receive_loop.h"
#include "recording_control.h"
#include "round_meters.h"
#include "run_window.h"
#include "publish_control.h"
#include "safety_control.h"
#include "sequence_control.h"
#include "setpoints_dialog.h"
#include "serial_port.h"
#include "tick_timer.h"
#include "trend_model.h"
#include "trends_window.h"

namespace ui {

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Clears the receive window and the last rotor phase (the window's creation).
  void FormCreate();

  // Shared state, one owner.
  telemetry::RxWindow RxWindow;
  double LastRotorPhase = 0.0;
  commands::OperatingMode OperatingMode = 0;

  // The bench without its window: the port, its line side (the line thread,
  // the monitor, the limits and their stop), the recording and publishing.
  bench::BenchCore& bench() { return bench_; }

 private:
  bench::BenchCore bench_;

 public:
  SerialPort& ComPortT1 = bench_.port();
  line::LineSide& lineSide = bench_.line();
  ErrorBox errorBox;

  // Menu.
  QMenu* PortCOM1 = nullptr;
  QAction* COM11 = nullptr;
  QAction* COM21 = nullptr;
  QMenu* Enregistrement = nullptr;  // recording the line, after "Port COM"
  QMenu* Affichage = nullptr;       // "Courbes" (F2): the trend plots
  QAction* Courbes = nullptr;
  QMenu* Commande = nullptr;        // "Consignes…" (Ctrl+T): setpoints typed as exact values
  QAction* Consignes = nullptr;
  QMenu* Securite = nullptr;        // "Sécurité": the safety limits
  QMenu* Sequence = nullptr;        // "Séquence": scripted bench tests

  // Controls.
  instruments::TLedButton* Com_ON_OFF = nullptr;
  instruments::TLedButton *LedButton_T = nullptr, *LedButton_V = nullptr, *LedButton_C = nullptr;
  instruments::TPotiSlide *Consigne_T = nullptr, *Consigne_V = nullptr, *Consigne_C = nullptr;
  instruments::TMeterPanelV *Batt_V = nullptr, *Batt_I = nullptr;
  instruments::TMeter120 *I_Phase_A = nullptr, *I_Phase_B = nullptr, *I_Phase_C = nullptr;
  instruments::TMeter360* Phase_Rotor = nullptr;
  instruments::TMeter270* Vitesse = nullptr;
  instruments::TSlider* Avance_Phase = nullptr;
  instruments::TNumEdit *Diam_roue = nullptr, *Correcteur_P = nullptr, *Correcteur_I = nullptr,
                        *Correcteur_D = nullptr;
  instruments::TGaugeGp* Buf_RXD_gauge = nullptr;
  QLineEdit *Indice_mod = nullptr, *Frequence = nullptr, *Inc_Phase = nullptr,
            *Offset_angle = nullptr, *Temp_Mot = nullptr, *Temp_Batt = nullptr;

  // Any control by its name (group boxes, labels and titles included).
  QWidget* control(const QString& name) const;

  telemetry::TickTimer& DXTimer1() { return *tick_; }
  const telemetry::ReceiveLoop& receiveLoop() const { return *loop_; }
  commands::OperatorCommands& operatorCommands() { return *commands_; }
  link_control::LinkControl& linkControl() { return *link_; }

  // The line-side view: every frame both ways as it arrives, its recording
  // and the link's health in the status bar.
  monitor::LineMonitor& lineMonitor = lineSide.monitor();
  // The monitor's samples on the window's thread, for what draws.
  line::WindowFeed windowFeed{lineSide.monitor()};
  monitor::RecordingControl& recording() { return *recording_; }
  monitor::LinkStatus& linkStatus() { return *linkStatus_; }
  // The trend plots, made at their first showing; their history is kept
  // from the start.
  const trends::TrendModel& trendModel() const { return trendModel_; }
  trends::TrendsWindow& trendsWindow();
  // The safety limits on the line.
  safety::SafetyControl& safety() { return *safety_; }
  // Scripted test sequences.
  sequences::SequenceControl& sequences() { return *sequences_; }
  // Publishing the line to an MQTT broker.
  publish::PublishControl& publishing() { return *publishing_; }
  // Every run's record goes into the library at `where` as it ends (off this
  // thread); the panel says whether it went, and a run's attempt counts the
  // runs it holds. Not called: no library.
  // "Enregistrement" > "Essais…" (Ctrl+H) shows `shown` (the same library,
  // or a lab's server read-only).
  void useLibrary(const QString& where, const QString& shown = {});
  library::EssaisWindow* essaisWindow() const { return essais_; }
  library::Archiver* archiver() { return archiver_.get(); }
  runs::RunMenu& runMenu() { return *runMenu_; }
  HelpMenu& helpMenu() { return *help_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void build();
  void bindTelemetry();
  void wireLineSide();
  // Runs a handler; whatever it throws goes to the error box.
  void guarded(const std::function<void()>& handler);
  template <class T>
  T* make(const char* name, QWidget* parent);

  QWidget* client_ = nullptr;
  std::map<QString, QWidget*> byName_;
  std::map<QString, QGroupBox*> groups_;
  telemetry::TelemetryTargets targets_;
  std::unique_ptr<telemetry::ReceiveLoop> loop_;
  std::unique_ptr<telemetry::TickTimer> tick_;
  std::unique_ptr<commands::OperatorCommands> commands_;
  commands::SetpointsDialog* setpoints_ = nullptr;  // made at its first use, a child of the window
  std::unique_ptr<link_control::LinkControl> link_;
  std::unique_ptr<monitor::RecordingControl> recording_;
  std::unique_ptr<monitor::LinkStatus> linkStatus_;
  trends::TrendModel trendModel_;
  std::unique_ptr<trends::TrendsWindow> trendsWindow_;
  std::unique_ptr<safety::SafetyControl> safety_;
  std::unique_ptr<sequences::SequenceControl> sequences_;
  std::unique_ptr<publish::PublishControl> publishing_;
  // Takes each run's record into the library; destroyed before the panel it answers.
  std::unique_ptr<library::Archiver> archiver_;
  QString libraryShown_;
  QAction* essaisAction_ = nullptr;
  library::EssaisWindow* essais_ = nullptr;
  std::unique_ptr<runs::RunMenu> runMenu_;
  std::unique_ptr<HelpMenu> help_;
};

}  // namespace ui
