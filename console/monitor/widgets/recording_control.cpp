/*
 * Puts the bench's recording behind two menu actions and a save dialog. A start from the menu goes
 * through chooseFile, then startAt and startAtPath, to the bench. The bench's signals bring later
 * changes back: recordingChanged refreshes the actions and is passed on, recordingFailed becomes a
 * message for showError. No recording flag is kept here; the recorder is asked each time.
 */
#include "recording_control.h"
#include "console_settings.h"


#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "file_dialog.h"

namespace monitor {

// Fields run from year to second with fixed widths, so names sort by time; two starts within one
// second get the same proposal.
QString RecordingControl::proposedName(const QDateTime& when) {
  return QStringLiteral("brenvik-%1.csv").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

RecordingControl::RecordingControl(bench::BenchCore& bench, QMenu* menu, QObject* parent)
    : QObject(parent), bench_(bench) {
  start_ = menu->addAction(QStringLiteral("D\u00e9marrer l'enregistrement\u2026"));
  start_->setObjectName(QStringLiteral("startRecording"));
  start_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  stop_ = menu->addAction(QStringLiteral("Arr\u00eater l'enregistrement"));
  stop_->setObjectName(QStringLiteral("stopRecording"));
  stop_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  connect(start_, &QAction::triggered, this, &RecordingControl::startFromMenu);
  connect(stop_, &QAction::triggered, this, &RecordingControl::stop);
  chooseFile = [menu](const QString& proposed) {
    return placement::askFile(menu->parentWidget(), QStringLiteral("Enregistrer les trames"), proposed,
                              QString::fromUtf8(placement::kRecordingsFilter), placement::FileChoice::Save);
  };
  // An empty std::function would throw when called, so errors go nowhere until the owner sets a
  // handler.
  showError = [](const QString&) {};
  connect(&bench_, &bench::BenchCore::recordingChanged, this, [this](bool on) {
    // The actions change first, so that a directly connected receiver finds them up to date.
    showState();
    emit recordingChanged(on);
  });
  connect(&bench_, &bench::BenchCore::recordingFailed, this, [this](const QString& path, const QString& why) {
    showError(QStringLiteral("Enregistrement arr\u00eat\u00e9, \u00e9criture impossible dans %1 : %2").arg(path, why));
  });
  showState();
}

void RecordingControl::showState() {
  start_->setEnabled(!recorder().recording());
  stop_->setEnabled(recorder().recording());
}

void RecordingControl::startFromMenu() {
  if (recorder().recording()) return;
  QSettings s = settings::console();
  const QString folder = s.value(settings::kRecordingFolder, QDir::homePath()).toString();
  const QString chosen = chooseFile(QDir(folder).filePath(proposedName(QDateTime::currentDateTime())));
  if (chosen.isEmpty()) return;
  // Stored before the start is tried, so the folder is kept even when the file cannot be created.
  s.setValue(settings::kRecordingFolder, QFileInfo(chosen).absolutePath());
  const QString why = startAt(chosen);
  if (!why.isEmpty()) showError(QStringLiteral("Impossible de cr\u00e9er le fichier %1 : %2").arg(chosen, why));
}

QString RecordingControl::startAt(const QString& path) { return startAtPath(QFile::encodeName(path).toStdString()); }

QString RecordingControl::startNew(const QString& path, QString* written) { return bench_.startNewRecording(path, written); }

QString RecordingControl::startAtPath(const std::string& path, bool exclusive) {
  return bench_.startRecording(path, exclusive);
}

void RecordingControl::stop() { bench_.stopRecording(); }

}  // namespace monitor
