#pragma once
// The window's side of test sequences: the "Séquence" menu ("Ouvrir…" with
// the last ten files, "Lancer" F5, "Arrêter" Shift+F5), the panel "Séquence —
// Brenvik" (file, state or how the last run ended, its duration, last mark,
// where it was recorded with "Ouvrir" and "Dossier", log, an error's line and
// message, "Lancer" and "Arrêter") and the status bar's "Séquence : NAME 00:42 — MARK". It gives the
// runner the operator's own actions on the controls, makes every run record
// (into the recording under way, else a file of its own in the recording
// folder), and ends the run on Escape.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <memory>

#include "link_control.h"
#include "operator_commands.h"
#include "recent_files.h"
#include "results.h"
#include "recording_control.h"
#include "safety_control.h"
#include "sequence_runner.h"

namespace sequences {

// The controls a run acts on, as the operator would.
struct SequenceControls {
  commands::CommandControls commands;
  instruments::TLedButton* Com_ON_OFF = nullptr;
  instruments::TNumEdit* Diam_roue = nullptr;
  commands::OperatorCommands* operatorCommands = nullptr;
  commands::OperatingMode* mode = nullptr;
  link_control::LinkControl* link = nullptr;
  monitor::LineMonitor* monitor = nullptr;
  monitor::RecordingControl* recording = nullptr;
  safety::SafetyControl* safety = nullptr;
  SerialPort* port = nullptr;  // a script's setpoints are merged in its queue
  line::LineSide* line = nullptr;  // what the controller has been sent
};

class SequenceControl : public QObject {
  Q_OBJECT
 public:
  SequenceControl(const SequenceControls& controls, QMenu* menu, QWidget* window);
  ~SequenceControl() override;

  SequenceRunner& runner() { return *runner_; }
  // The console's window closes: a run under way ends through its stop path
  // now (one switch-off frame, its sequence_end row, its outcome).
  void endRun();
  // Runs `file` (recording it); false and why when it cannot start.
  bool run(const QString& file, QString* why = nullptr);
  // "Séquence : rampe_tension.js 00:42 — palier 24 V" while one runs.
  QString statusText() const;
  // The recording a run made for itself (empty when it used one under way).
  QString ownRecording() const { return ownRecording_; }
  QWidget* panel() const { return panel_; }
  // Where "Ouvrir…" asks; tests answer in its place.
  std::function<QString()> chooseFile;
  // Loads `file` as the script F5 runs, clearing what the panel said of the
  // last run (as "Ouvrir…" and "Récents" do).
  void choose(const QString& file);
  // The recording of the last run (the one under way, or its own), kept
  // after it ends; and why it ended, in the operator's words.
  QString runRecording() const { return runRecording_; }
  QString endReason() const { return endReason_; }
  // The last run's test record: the recording's rows with what the run knows
  // first-hand (outcome, measurements, points, the script's hash, the limits).
  results::Record lastRecord() const;
  // Writes the last run's HTML report ("Rapport…"); empty, or why not.
  QString writeReport(const QString& path) const;
  std::function<QString(const QString& proposed)> chooseReportFile;
  // Called with the record when a run has ended (its own recording closed),
  // once the recording has been read on a thread of its own (a long one
  // never holds up the window), with that recording's path; the bench's name for it.
  std::function<void(const results::Record&, const QString& recording)> onRecord;
  // The console is closing: the last run's record, still being read, is
  // handed to onRecord now rather than lost with the event loop.
  void deliverPendingRecord();
  std::function<std::string()> benchName;
  // "Ouvrir" and "Dossier" beside the recording's path in the panel.
  std::function<void(const QString&)> openRun;
  std::function<void(const QString&)> showFolder;
  // "Ouvrir" beside the report just written (the desktop's browser).
  std::function<void(const QString&)> openReport;
  // Log lines also to standard output (a run without a window).
  bool logToStdout = false;
  // What the next run tests and who runs it: the panel's "Pièce" (the
  // serial number; Enter in it starts the loaded script, as a barcode
  // scanner types it), "Référence", "Firmware" and "Opérateur" (those three
  // remembered between runs). The command line sets them as well.
  struct Unit {
    QString serial, part, firmware, operatorName;
  };
  Unit unit() const;
  void setUnit(const Unit& unit);
  // The runs of a script already kept for a serial number: the run's
  // attempt is one more. Unset: every run is a first attempt.
  std::function<int(const std::string& script, const std::string& serial)> attemptsBefore;
  // Whether the last run's record was taken into the library ("archivé",
  // "non archivé : …"), on the window's thread.
  void showArchived(bool archived, const QString& text);

 signals:
  void stateChanged();
  // A run has ended: its recording and its outcome in the operator's word ("réussi").
  void runEnded(const QString& recording, const QString& outcome);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SequenceActions actions();
  // What the run knows first-hand: script, hash, bench, outcome, end, trip,
  // measurements, points, limits.
  results::Record runKnowledge() const;
  void showPanelState();
  // The run's new log lines and checks into the panel (on the panel's clock).
  void takeRunNews();
  void showRecordName();
  void showPanel();

  SequenceControls c_;
  std::unique_ptr<SequenceRunner> runner_;
  QWidget* window_;
  QAction *open_ = nullptr, *start_ = nullptr, *stop_ = nullptr;
  recent::RecentFiles* recent_ = nullptr;
  QString chosen_;
  QString ownRecording_;
  bool startedRecording_ = false;
  // What happened to the run's recording (a failure, rows lost): as the
  // recording control says it while it is the run's, else as it was at the
  // run's end. A record whose recording failed is never passed.
  struct RecordingLoss {
    std::string why;
    std::uint64_t rows = 0;
  };
  RecordingLoss recordingLoss() const;
  RecordingLoss lossAtEnd_;
  QWidget* panel_ = nullptr;
  QLabel *file_ = nullptr, *state_ = nullptr, *elapsed_ = nullptr, *mark_ = nullptr, *error_ = nullptr;
  QLabel* record_ = nullptr;
  QLabel* outcome_ = nullptr;
  QLabel* archived_ = nullptr;
  QLineEdit *serial_ = nullptr, *part_ = nullptr, *firmware_ = nullptr, *operator_ = nullptr;
  QTableWidget* checks_ = nullptr;
  QPushButton *openRecord_ = nullptr, *showFolder_ = nullptr, *runButton_ = nullptr, *stopButton_ = nullptr;
  QPushButton* reportButton_ = nullptr;
  QLabel* reportWritten_ = nullptr;       // where "Rapport…" wrote, until the next run
  QPushButton* openReport_ = nullptr;
  QString reportPath_;
  void showReport(const QString& path);  // where the last report went; empty: none yet
  QString trip_;  // the trip that ended the last run, if one did
  QString runRecording_;
  QString endReason_;
  bool ran_ = false;
  bool panelPlaced_ = false;  // the chosen script has run since it was chosen
  QPlainTextEdit* log_ = nullptr;
  QTimer tick_;
  std::future<void> recordRead_;  // the last run's recording read for onRecord
  // The record read, until it is handed to onRecord (on this thread).
  void deliverRecord();
  std::mutex pendingMutex_;
  std::optional<std::pair<results::Record, QString>> pendingRecord_;  // under pendingMutex_
  std::uint64_t runRows_ = 0;     // the rows of a recording under way, to the last run's end
  std::size_t shownChecks_ = 0;   // the run's measurements already in the table
  std::size_t logDroppedShown_ = 0;
};

}  // namespace sequences
