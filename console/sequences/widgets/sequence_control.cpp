/*
 * Runs a script from menu actions, shortcuts and a panel, and ties each run to a recording and a
 * test record. Choosing a file only sets it; run() then finds or opens a recording, hands the
 * runner its identity and starts it. During a run a 250 ms clock carries log lines, checks and
 * state from the runner to the panel. When the runner finishes, the last news is taken, a
 * recording opened for the run is closed, and the record is built on another thread, which hands
 * it back through pendingRecord_ under pendingMutex_. The run's path, end reason and losses stay
 * afterwards for the report, until the next run or choice.
 */
#include "sequence_control.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>
#include <cstdio>

#include "console_settings.h"
#include "export_file.h"
#include "file_dialog.h"
#include "handoff.h"
#include "placement.h"
#include "run.h"
#include "run_report.h"

namespace sequences {

namespace {

const char* const kRecentKey = "sequences/recent";

}  // namespace

// chooseFile, openRun, showFolder, openReport and chooseReportFile get their defaults here and are
// looked up when used, so they can be replaced after construction. printLog, onRecord, benchName
// and attemptsBefore get none and are tested before they are called.
SequenceControl::SequenceControl(const SequenceControls& controls, QMenu* menu, QWidget* window)
    : QObject(window), c_(controls), window_(window) {
  runner_ = std::make_unique<SequenceRunner>(*c_.monitor, windowActions(c_));
  open_ = menu->addAction(QStringLiteral("Ouvrir\u2026"));
  open_->setObjectName(QStringLiteral("openSequence"));
  recent_ = new recent::RecentFiles(menu, QStringLiteral("recentSequences"), QString::fromLatin1(kRecentKey),
                                    [this](const QString& f) { choose(f); });
  start_ = menu->addAction(QStringLiteral("Lancer"));
  start_->setObjectName(QStringLiteral("startSequence"));
  start_->setShortcut(QKeySequence(Qt::Key_F5));
  stop_ = menu->addAction(QStringLiteral("Arr\u00eater"));
  stop_->setObjectName(QStringLiteral("stopSequence"));
  stop_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
  // In the folder of the script last chosen (or of the newest recent one),
  // when that folder is still there.
  chooseFile = [this, window] {
    const QStringList recent = recent_->files();
    const QString last = !chosen_.isEmpty() ? chosen_ : recent.isEmpty() ? QString() : recent.first();
    const QString folder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
    return placement::askFile(window, QStringLiteral("Ouvrir une s\u00e9quence"), QFileInfo(folder).isDir() ? folder : QString(),
                              QStringLiteral("S\u00e9quences (*.js)"), placement::FileChoice::Open);
  };
  connect(open_, &QAction::triggered, this, [this] {
    const QString f = chooseFile();
    if (f.isEmpty()) return;
    choose(f);
  });
  // Choosing a script only loads it: running it is a second, deliberate
  // action (F5 again, or "Lancer").
  connect(start_, &QAction::triggered, this, [this] {
    if (chosen_.isEmpty()) {
      open_->trigger();
      return;
    }
    QString why;
    if (!run(chosen_, &why)) panel_->setError(why);
    // Shown after a failed start too, since the panel is where the reason has just been written.
    showPanel();
  });
  connect(stop_, &QAction::triggered, this, [this] { runner_->stop(RunEnd::Stopped); });
  openRun = [](const QString&) {};
  showFolder = [](const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  };

  panel_ = new SequencePanel(window);
  // Enter in the serial field goes through the same action as F5. During a run it is ignored, and
  // afterwards the serial is selected so that the next scan replaces it.
  connect(panel_, &SequencePanel::serialEntered, this, [this] {
    if (runner_->running()) return;
    start_->trigger();
    panel_->selectSerial();
  });
  connect(panel_, &SequencePanel::openRecordingAsked, this, [this] { openRun(runRecording_); });
  connect(panel_, &SequencePanel::showFolderAsked, this, [this] { showFolder(runRecording_); });
  openReport = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  connect(panel_, &SequencePanel::openReportAsked, this, [this] { openReport(panel_->reportPath()); });
  connect(panel_, &SequencePanel::runAsked, start_, &QAction::trigger);
  connect(panel_, &SequencePanel::stopAsked, stop_, &QAction::trigger);
  chooseReportFile = [this](const QString& proposed) {
    return placement::askFile(panel_, QStringLiteral("Rapport"), proposed, QStringLiteral("Pages HTML (*.html)"),
                              placement::FileChoice::Save);
  };
  connect(panel_, &SequencePanel::reportAsked, this, [this] {
    QString base = runRecording_;
    // "/tmp/rampe.csv" proposes "/tmp/rampe-rapport.html"; a recording with another ending keeps
    // it before the suffix.
    if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) base.chop(4);
    const QString path = chooseReportFile(base + QStringLiteral("-rapport.html"));
    if (path.isEmpty()) return;
    const QString why = writeReport(path);
    if (!why.isEmpty()) {
      panel_->setError(why);
      return;
    }
    panel_->showReport(path);
  });

  runner_->onLogLine = [this](const QString& text) {
    if (printLog) printLog(text);
  };
  // The order here matters: the last news is taken before the state is shown, the run's own
  // recording is closed before anything reads it, and the runner's knowledge is copied before
  // runEnded, whose receivers may start another run.
  connect(runner_.get(), &SequenceRunner::finished, this, [this](RunEnd end) {
    tick_.stop();
    // Lines and checks that came since the last tick, up to 250 ms of them, would otherwise never
    // reach the panel.
    takeRunNews();
    if (end == RunEnd::ScriptError)
      panel_->setError(runner_->errorLine() > 0
                          ? QStringLiteral("Ligne %1 : %2").arg(runner_->errorLine()).arg(runner_->errorMessage())
                          : runner_->errorMessage());
    // Why it ended, in the operator's words: a trip names its limit.
    endReason_ = endText(end);
    // The general wording stays when there is no safety object or it has no text to give.
    if (end == RunEnd::SafetyTrip && c_.safety && !c_.safety->tripText().isEmpty()) endReason_ = c_.safety->tripText();
    // True only when run() opened the recording itself; one that was already going is left to go
    // on.
    if (startedRecording_) c_.recording->stop();
    startedRecording_ = false;
    // Kept for lastRecord(), which may be asked long after this end.
    trip_ = c_.safety ? c_.safety->tripText() : QString();
    showPanelState();
    panel_->showLogEnd();
    emit stateChanged();
    // What the run knows first-hand, taken now, before another run can start.
    const results::Record known = runKnowledge(*runner_, trip_);
    // How it ended, beside the script in "Récents" and beside its recording.
    const QString word = QString::fromStdString(results::outcomeWord(results::outcomeName(known.outcome)));
    recent_->note(runner_->file(), word);
    emit runEnded(runRecording_, word);
    // A recording that goes on (not the run's own, closed above): its rows
    // up to the sequence's last are in the file before it is read.
    monitor::Recorder* going = c_.recording->recorder().recording() ? &c_.recording->recorder() : nullptr;
    // How far the reading must wait: the rows added up to now, not those of a recording that keeps
    // growing. 0 when the file is already closed.
    runRows_ = going ? going->rowsAdded() : 0;
    // Taken while the recorder still refers to this run's file; recordingLoss() falls back on it
    // once the recorder has moved to another.
    lossAtEnd_ = recordingLoss();
    if (onRecord) {
      // Read away from the window.
      const std::string path = QFile::encodeName(runRecording_).toStdString();
      // The thread gets copies, because the next run overwrites these members while it may still
      // be reading.
      const std::uint64_t upTo = runRows_;
      const RecordingLoss loss = lossAtEnd_;
      // A record still being made is finished first, so two are never built at once.
      if (recordRead_.valid()) recordRead_.wait();
      recordRead_ = std::async(std::launch::async, [this, known, path, going, upTo, loss] {
        // Waits three seconds at most, so rows that never get written cannot hold up the record
        // for good.
        if (going) going->awaitRows(upTo, std::chrono::seconds(3));
        const results::Record r = runRecord(path, known, loss);
        {
          std::lock_guard<std::mutex> lock(pendingMutex_);
          pendingRecord_.emplace(r, QFile::decodeName(path.c_str()));
        }
        // Posted rather than called, so that onRecord does not run on the reading thread.
        realtime::post(this, [this] { deliverRecord(); });
      });
    }
  });
  tick_.setInterval(250);
  // What the run holds is taken on this clock, a few times a second, however
  // fast the script emits it.
  connect(&tick_, &QTimer::timeout, this, [this] {
    takeRunNews();
    showPanelState();
    emit stateChanged();
  });
  showPanelState();
  // Installed on the application, so Escape ends a run whichever widget has the focus.
  qApp->installEventFilter(this);
}

// The record is swapped out under the lock and handed on after it is released, so a slow onRecord
// does not block the reading thread. The swap also leaves the slot empty: a second call delivers
// nothing.
void SequenceControl::deliverRecord() {
  std::optional<std::pair<results::Record, QString>> r;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    r.swap(pendingRecord_);
  }
  if (r && onRecord) onRecord(r->first, r->second);
}

// Blocks until the record being read is ready, so the caller has had it delivered on return.
void SequenceControl::deliverPendingRecord() {
  if (recordRead_.valid()) recordRead_.wait();
  // Here and now, not when its hand-over comes (which then finds nothing).
  deliverRecord();
}

// The reading thread uses this object's mutex and slot, so it must be done before they are
// destroyed.
SequenceControl::~SequenceControl() {
  qApp->removeEventFilter(this);
  if (recordRead_.valid()) recordRead_.wait();
}

// Returns false with the reason in `why`, which may be null. The two checks at the top leave
// everything of the last run as it was.
bool SequenceControl::run(const QString& file, QString* why) {
  if (runner_->running()) {
    if (why) *why = QStringLiteral("a sequence is already running");
    return false;
  }
  if (!QFileInfo(file).isReadable()) {
    if (why) *why = QStringLiteral("cannot read %1").arg(file);
    return false;
  }
  // Set before the recording is tried, so F5 after a failure tries the same script again.
  chosen_ = file;
  ownRecording_.clear();
  // A recording under way is used as it is, and the run becomes a part of it. Otherwise one is
  // opened, named after the script and the time to the second, so that "rampe.js" gives "rampe-",
  // the time and ".csv".
  if (!c_.recording->recorder().recording()) {
    const QString folder = settings::console().value(settings::kRecordingFolder, QDir::homePath()).toString();
    const QString name = QStringLiteral("%1-%2.csv")
                             .arg(QFileInfo(file).completeBaseName(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QDir(folder).filePath(name);
    QString written;
    const QString failed = c_.recording->startNew(path, &written);
    if (!failed.isEmpty()) {
      if (why) *why = QStringLiteral("cannot record to %1: %2").arg(path, failed);
      return false;
    }
    // The path startNew reports is kept, not the one asked for: recordingLoss() compares it with
    // the recorder's own path to know whether the recorder is still on this run.
    ownRecording_ = written;
    startedRecording_ = true;
  }
  runRecording_ = ownRecording_.isEmpty() ? QFile::decodeName(c_.recording->recorder().path().c_str()) : ownRecording_;
  panel_->clearRun();
  endReason_.clear();
  panel_->showReport({});
  lossAtEnd_ = {};
  // Goes with clearRun() above: the panel's table is empty again, so checks must be taken from the
  // first one.
  shownChecks_ = 0;
  // The fields are read once, here, so what is typed in them during the run does not alter its
  // record.
  RunIdentity identity;
  identity.bench = benchName ? benchName() : std::string();
  const Unit u = unit();
  identity.serial = u.serial.toStdString();
  identity.part = u.part.toStdString();
  identity.firmware = u.firmware.toStdString();
  identity.operatorName = u.operatorName.toStdString();
  // Attempts are counted per script name and serial: two earlier ones make this the third. Without
  // a serial there is nothing to count by, and the attempt keeps its default.
  if (!identity.serial.empty())
    identity.attempt = 1 + (attemptsBefore ? attemptsBefore(QFileInfo(file).fileName().toStdString(), identity.serial) : 0);
  runner_->setIdentity(identity);
  panel_->showArchived(true, QString());
  // A failed start undoes what was set up: the recording opened above is closed again, one that
  // was already going is not, and no path is left for a report to read.
  if (!runner_->start(file, why)) {
    runRecording_.clear();
    if (startedRecording_) c_.recording->stop();
    startedRecording_ = false;
    return false;
  }
  recent_->add(file);
  ran_ = true;
  tick_.start();
  showPanelState();
  emit stateChanged();
  return true;
}

// Empty when nothing runs. Otherwise "Séquence : rampe.js 1:02:03", with the last mark after a
// dash once there is one.
QString SequenceControl::statusText() const {
  if (!runner_->running()) return {};
  QString t = QStringLiteral("S\u00e9quence : %1 %2")
                  .arg(QFileInfo(runner_->file()).fileName(), SequencePanel::clockText(runner_->elapsedMs()));
  if (!runner_->lastMark().isEmpty()) t += QStringLiteral(" \u2014 ") + runner_->lastMark();
  return t;
}

// May be called during a run: chosen_ then names the next script while the runner keeps its own,
// which is why the end of a run is noted under runner_->file() and not chosen_.
void SequenceControl::choose(const QString& file) {
  chosen_ = file;
  recent_->add(file);
  // Another script: nothing of the last run stays in the panel.
  if (!runner_->running()) {
    ran_ = false;
    runRecording_.clear();
    endReason_.clear();
    panel_->clearRun();
    shownChecks_ = 0;
  }
  showPanelState();
  showPanel();
}

// Built anew at each call: the recording is read again, and the runner still holds what it knew of
// its last run.
results::Record SequenceControl::lastRecord() const {
  return runRecord(QFile::encodeName(runRecording_).toStdString(), runKnowledge(*runner_, trip_), recordingLoss());
}

// While the recorder is still on this run's file, it is asked directly, since a failure may come
// after the run ended. Once it is on another file, its figures belong to that one and those kept
// at the end are used.
RecordingLoss SequenceControl::recordingLoss() const {
  const monitor::Recorder& rec = c_.recording->recorder();
  if (runRecording_.isEmpty() || QFile::decodeName(rec.path().c_str()) != runRecording_) return lossAtEnd_;
  RecordingLoss loss;
  loss.why = c_.recording->lastFailure().toStdString();
  // While it goes on and has not failed, rows not yet written are on their way.
  if (!rec.recording() || !loss.why.empty()) loss.rows = rec.rowsLost();
  return loss;
}

// Returns an empty string on success, else the message to show.
QString SequenceControl::writeReport(const QString& path) const {
  if (const QString problem = files::exportTargetProblem(path); !problem.isEmpty())
    return QStringLiteral("Rapport non \u00e9crit dans %1 : %2").arg(path, problem);  // before reading anything
  // Asked at once after a run inside a recording under way: its last rows first.
  if (c_.recording->recorder().recording()) c_.recording->recorder().awaitRows(runRows_, std::chrono::seconds(3));
  // Read once, so that loading the run and writing the page use the same value; 70 serves when
  // there is no such control.
  const double wheel = c_.Diam_roue ? c_.Diam_roue->ValueFloat() : 70.0;
  const std::unique_ptr<runs::Run> run = runs::loadRun(QFile::encodeName(runRecording_).toStdString(), wheel);
  const QString failed = files::writeExport(path, runs::htmlReport(*run, lastRecord(), wheel));
  return failed.isEmpty() ? QString() : QStringLiteral("Rapport non \u00e9crit dans %1 : %2").arg(path, failed);
}

// shownChecks_ is the index of the first check not yet in the table: with 3 shown and 2 new, the
// checks from index 3 on are added and it becomes 5. `dropped` is passed on as it comes, because
// the panel itself works out how many lines are newly missing.
void SequenceControl::takeRunNews() {
  std::size_t dropped = 0;
  const QStringList lines = runner_->takeLog(&dropped);
  panel_->addLog(lines, dropped);
  const std::vector<results::Measurement> fresh = runner_->measurementsFrom(shownChecks_);
  shownChecks_ += fresh.size();
  panel_->addChecks(fresh);
}

void SequenceControl::endRun() {
  if (runner_->running()) runner_->finishNow(RunEnd::Stopped);
}

void SequenceControl::showPanel() {
  // Placed the first time only, so a panel the operator has moved stays where it was put.
  if (!panelPlaced_) {
    // Beside the console when there is room, never over its setpoints.
    panelPlaced_ = true;
    placement::markLive(panel_);  // a run's live checks: other windows keep off it
    placement::place(panel_, window_, QSize(480, 560));
  }
  panel_->show();
  panel_->raise();
}

// The whole state is rebuilt from the runner at each call, so it must be called after any change
// to chosen_, ran_, endReason_ or runRecording_. The two actions are enabled in turn, which also
// covers the panel's buttons, since they trigger these actions and a disabled action does nothing.
void SequenceControl::showPanelState() {
  SequencePanel::State st;
  st.chosen = chosen_;
  st.running = runner_->running();
  st.ran = ran_;
  st.endReason = endReason_;
  st.endedBadly = runner_->end() != RunEnd::Finished;
  st.elapsedMs = runner_->elapsedMs();
  st.lastMark = runner_->lastMark();
  st.recording = runRecording_;
  const SequenceRunner::Counts n = runner_->counts();
  st.checks = n.checks;
  st.inside = n.inside;
  st.points = n.points;
  st.outcome = runner_->outcome();
  panel_->showState(st);
  start_->setEnabled(!st.running);
  stop_->setEnabled(st.running);
}

bool SequenceControl::eventFilter(QObject* watched, QEvent* event) {
  // Escape ends a run: the run's stop is the press's one switch-off frame.
  // With the link already off, the stop key decides (a controller still
  // sending is stopped there, once).
  if (event->type() == QEvent::KeyPress && runner_->running() &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
    // Read before the stop, which may itself switch the link off. If it was on, the press is
    // swallowed so that no other handler acts on it a second time; otherwise it goes on to the
    // rest of the application.
    const bool linkWasOn = c_.Com_ON_OFF->Down();
    runner_->stop(RunEnd::Stopped);
    if (linkWasOn) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace sequences
