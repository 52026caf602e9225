#include "recording_control.h"
#include "console_settings.h"
#include "event_kinds.h"

#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "file_dialog.h"

namespace monitor {

namespace {
}  // namespace

QString RecordingControl::proposedName(const QDateTime& when) {
  return QStringLiteral("brenvik-%1.csv").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

RecordingControl::RecordingControl(LineMonitor& monitor, QMenu* menu, QObject* parent)
    : QObject(parent), monitor_(monitor) {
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
  showError = [](const QString&) {};
  watch_.setInterval(250);
  connect(&watch_, &QTimer::timeout, this, &RecordingControl::check);
  showState();
}

RecordingControl::~RecordingControl() {
  // Closing the window while recording ends the file cleanly.
  if (listener_) monitor_.removeListener(listener_);
  recorder_.stop();
}

void RecordingControl::showState() {
  start_->setEnabled(!recorder_.recording());
  stop_->setEnabled(recorder_.recording());
}

void RecordingControl::startFromMenu() {
  if (recorder_.recording()) return;
  QSettings s = settings::console();
  const QString folder = s.value(settings::kRecordingFolder, QDir::homePath()).toString();
  const QString chosen = chooseFile(QDir(folder).filePath(proposedName(QDateTime::currentDateTime())));
  if (chosen.isEmpty()) return;
  s.setValue(settings::kRecordingFolder, QFileInfo(chosen).absolutePath());
  const QString why = startAt(chosen);
  if (!why.isEmpty()) showError(QStringLiteral("Impossible de cr\u00e9er le fichier %1 : %2").arg(chosen, why));
}

QString RecordingControl::startAt(const QString& path) { return startAtPath(QFile::encodeName(path).toStdString()); }

QString RecordingControl::startNew(const QString& path, QString* written) {
  // NAME.csv, else NAME-2.csv, NAME-3.csv …: never a file that is there.
  const QFileInfo f(path);
  for (int n = 1; n < 1000; ++n) {
    const QString candidate =
        n == 1 ? path : f.dir().filePath(QStringLiteral("%1-%2.%3").arg(f.completeBaseName()).arg(n).arg(f.suffix()));
    const QString why = startAtPath(QFile::encodeName(candidate).toStdString(), true);
    if (why.isEmpty()) {
      if (written) *written = candidate;
      return {};
    }
    if (why != QString::fromLocal8Bit(std::strerror(EEXIST))) return why;
  }
  return QString::fromLocal8Bit(std::strerror(EEXIST));
}

QString RecordingControl::startAtPath(const std::string& path, bool exclusive) {
  if (recorder_.recording()) return QStringLiteral("a recording is already running");
  const std::string why = recorder_.start(path, LineMonitor::nowUs(), exclusive);
  if (!why.empty()) return QString::fromLocal8Bit(why.c_str());
  lastFailure_.clear();
  // A recording begun with a port open names it in its first row, as one
  // begun before the port opened does with the port's opening.
  if (portInUse) {
    const QString device = portInUse();
    if (!device.isEmpty())
      recorder_.add(LineMonitor::eventSample(events::kPortOpened, device.toStdString(), LineMonitor::nowUs()));
  }
  listener_ = monitor_.addListener([this](const Sample& s) { recorder_.add(s); });
  watch_.start();
  showState();
  emit recordingChanged(true);
  return {};
}

void RecordingControl::stop() {
  if (!recorder_.recording()) return;
  monitor_.removeListener(listener_);
  listener_ = 0;
  recorder_.stop();
  watch_.stop();
  showState();
  emit recordingChanged(false);
  check();  // a failure found at the very end is reported too
}

void RecordingControl::check() {
  if (!recorder_.failed()) return;
  stop();
  const std::string why = recorder_.takeFailure();
  if (!why.empty()) lastFailure_ = QString::fromLocal8Bit(why.c_str());
  if (!why.empty())
    showError(QStringLiteral("Enregistrement arr\u00eat\u00e9, \u00e9criture impossible dans %1 : %2")
                  .arg(QFile::decodeName(recorder_.path().c_str()), QString::fromLocal8Bit(why.c_str())));
}

}  // namespace monitor
