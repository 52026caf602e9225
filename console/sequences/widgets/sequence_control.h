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
#include <QMenu>
#include <QObject>
#include <QTimer>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <memory>

#include "recent_files.h"
#include "results.h"
#include "run_record.h"
#include "sequence_panel.h"
#include "window_actions.h"

namespace sequences {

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
  SequencePanel* panel() const { return panel_; }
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
  // Log lines also here (a run without a window: its standard output), on
  // the runner's thread; it must not wait on whoever reads them.
  std::function<void(const QString&)> printLog;
  // What the next run tests and who runs it: the panel's "Pièce" (the
  // serial number; Enter in it starts the loaded script, as a barcode
  // scanner types it), "Référence", "Firmware" and "Opérateur" (those three
  // remembered between runs). The command line sets them as well.
  using Unit = UnitUnderTest;
  Unit unit() const { return panel_->unit(); }
  void setUnit(const Unit& unit) { panel_->setUnit(unit); }
  // The runs of a script already kept for a serial number: the run's
  // attempt is one more. Unset: every run is a first attempt.
  std::function<int(const std::string& script, const std::string& serial)> attemptsBefore;
  // Whether the last run's record was taken into the library ("archivé",
  // "non archivé : …"), on the window's thread.
  void showArchived(bool archived, const QString& text) { panel_->showArchived(archived, text); }

 signals:
  void stateChanged();
  // A run has ended: its recording and its outcome in the operator's word ("réussi").
  void runEnded(const QString& recording, const QString& outcome);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showPanelState();
  // The run's new log lines and checks into the panel (on the panel's clock).
  void takeRunNews();
  void showPanel();
  // While the run's recording goes on, as the recording control says it;
  // else as it was at the run's end.
  RecordingLoss recordingLoss() const;
  // The record read, until it is handed to onRecord (on this thread).
  void deliverRecord();

  SequenceControls c_;
  std::unique_ptr<SequenceRunner> runner_;
  QWidget* window_;
  QAction *open_ = nullptr, *start_ = nullptr, *stop_ = nullptr;
  recent::RecentFiles* recent_ = nullptr;
  SequencePanel* panel_ = nullptr;
  QString chosen_;
  QString ownRecording_;
  bool startedRecording_ = false;
  RecordingLoss lossAtEnd_;
  QString trip_;  // the trip that ended the last run, if one did
  QString runRecording_;
  QString endReason_;
  bool ran_ = false;          // the chosen script has run since it was chosen
  bool panelPlaced_ = false;
  QTimer tick_;
  std::future<void> recordRead_;  // the last run's recording read for onRecord
  std::mutex pendingMutex_;
  std::optional<std::pair<results::Record, QString>> pendingRecord_;  // under pendingMutex_
  std::uint64_t runRows_ = 0;     // the rows of a recording under way, to the last run's end
  std::size_t shownChecks_ = 0;   // the run's measurements already in the table
};

}  // namespace sequences
