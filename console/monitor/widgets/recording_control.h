#pragma once
// The "Enregistrement" menu over the bench's recording: "Démarrer
// l'enregistrement…" (Ctrl+R) asks for a CSV file in a save dialog (proposed
// name brenvik-YYYYMMDD-HHMMSS.csv in the last folder used, remembered in the
// settings; the usual overwrite question) and starts recording the line
// monitor's samples; "Arrêter l'enregistrement" (Ctrl+Shift+R) stops. Only
// one of the two is enabled at a time. A file that cannot be created, or a
// write that fails later, goes to the error box once; a failed recording
// stops and keeps every whole row written.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QTimer>
#include <functional>

#include "bench_core.h"

namespace monitor {

class RecordingControl : public QObject {
  Q_OBJECT
 public:
  RecordingControl(bench::BenchCore& bench, QMenu* menu, QObject* parent = nullptr);

  // "Démarrer l'enregistrement…": the dialog, then start.
  void startFromMenu();
  // Starts on `path` without a dialog; returns why not, or an empty string.
  QString startAt(const QString& path);
  // The same for a path given as bytes, used as they stand.
  QString startAtPath(const std::string& path, bool exclusive = false);
  // Starts a new file at `path`, or at NAME-2.csv, NAME-3.csv … when one is
  // there (created exclusively: two runs never share a file); the name
  // written in `written`.
  QString startNew(const QString& path, QString* written);
  void stop();

  const Recorder& recorder() const { return bench_.recorder(); }
  Recorder& recorder() { return bench_.recorder(); }
  QAction* startAction() const { return start_; }
  QAction* stopAction() const { return stop_; }

  // The name the dialog proposes for a recording started at `when`.
  static QString proposedName(const QDateTime& when);

  // The save dialog; tests answer it in its place. Gets the proposed path,
  // returns the chosen one (empty: cancelled).
  std::function<QString(const QString& proposed)> chooseFile;
  // The application's error box.
  std::function<void(const QString& message)> showError;
  // The failure that stopped the last recording (the system's reason), or
  // empty; kept for a run without a window, whose summary says it.
  QString lastFailure() const { return bench_.lastRecordingFailure(); }

 signals:
  void recordingChanged(bool recording);

 private:
  void showState();

  bench::BenchCore& bench_;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
};

}  // namespace monitor
