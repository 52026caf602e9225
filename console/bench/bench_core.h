#pragma once
// The bench without its window: the serial port and its line side (the line
// thread, the monitor, the limits and the stop they write), the recording of
// everything the line carries, and its publishing to a broker, wired once.
// The console's window and every mode without one build it the same way;
// the "Enregistrement" and "Réseau…" menus are views over it, and nothing
// here reads a widget.
//
// Threads: made, configured and ended on the application's thread, whose
// event loop runs its watch. The line thread feeds the recorder and the
// publisher through the monitor's listeners; the publisher is swapped with
// the monitor held, so the line never meets one half made or gone.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "line_side.h"
#include "publisher.h"
#include "recorder.h"
#include "serial_port.h"

namespace bench {

// What the bench is doing, as its status bar shows it.
struct BenchState {
  bool portOpen = false;
  QString device;                    // the device open, or empty
  int queueFill = 0;                 // bytes waiting in the receive queue
  std::int64_t linkOnSinceUs = 0;    // the last switch-on frame written
  std::int64_t linkOffSinceUs = -1;  // the last switch-off frame written; -1: none since the port opened
  std::optional<double> advanceSent; // the phase advance last written since the port opened
  bool recording = false;
  QString recordFile;                // its name, without the folder
  std::int64_t recordStartUs = 0;
  std::uint64_t rowsWritten = 0;
  std::uint64_t rowsDropped = 0;
};

class BenchCore : public QObject {
  Q_OBJECT
 public:
  explicit BenchCore(QObject* parent = nullptr);
  ~BenchCore() override;
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  SerialPort& port() { return port_; }
  line::LineSide& line() { return line_; }
  monitor::LineMonitor& monitor() { return line_.monitor(); }
  // The device open (its path, a link's own), or empty.
  QString deviceInUse() const;
  // Read on the application's thread.
  BenchState state();

  // ---- the recording
  // Starts recording to `path` as given (bytes used as they stand); with
  // `exclusive`, only to a file not there yet. Returns why not, or empty. A
  // recording begun with a port open names it in its first row.
  QString startRecording(const std::string& path, bool exclusive = false);
  // A new file at `path`, or NAME-2.csv, NAME-3.csv … when one is there
  // (two runs never share a file); the name used in `written`.
  QString startNewRecording(const QString& path, QString* written);
  void stopRecording();
  const monitor::Recorder& recorder() const { return recorder_; }
  monitor::Recorder& recorder() { return recorder_; }
  // The system's reason that stopped the last recording, or empty.
  QString lastRecordingFailure() const { return lastFailure_; }

  // ---- publishing
  // Publishes with `config` from now on (the previous publisher goes, saying
  // it is offline), or stops publishing when empty. `made` sees the new one
  // before it takes a row.
  void publishWith(const std::optional<publish::PublisherConfig>& config,
                   const std::function<void(publish::Publisher&)>& made = {});
  publish::Publisher* publisher() { return publisher_.get(); }

 signals:
  void recordingChanged(bool recording);
  // A write failed: the recording has stopped (every whole row kept); once.
  void recordingFailed(const QString& path, const QString& why);
  // The port opened, closed or was lost (after its row went to the monitor).
  void portChanged();

 private:
  void checkRecording();

  SerialPort port_;
  line::LineSide line_{port_};
  monitor::Recorder recorder_;
  int recorderListener_ = 0;
  QString lastFailure_;
  QTimer recordingWatch_;
  std::unique_ptr<publish::Publisher> publisher_;  // swapped with the monitor held
  int publisherListener_ = 0;
};

}  // namespace bench
