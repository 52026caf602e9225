/*
 * Joins the serial port, the line's monitor, the recorder and the publisher. Samples reach the
 * last two through monitor listeners: the publisher's stays registered for the object's whole
 * life, the recorder's only while a recording runs. The port's signals add their own rows to the
 * same monitor, and a timer looks for a recording that has failed.
 */
#include "bench_core.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <cerrno>
#include <cstring>

#include "event_kinds.h"

namespace bench {

using monitor::LineMonitor;

BenchCore::BenchCore(QObject* parent) : QObject(parent) {
  // The port's life in the recording and on the broker, as the line saw it.
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    monitor().restartLine();
    if (open)
      monitor().event(LineMonitor::eventSample(monitor::events::kPortOpened, deviceInUse().toStdString(), LineMonitor::nowUs()));
    emit portChanged();
  });
  // deviceInUse() is empty once the port is closed, so the path comes from the port's name
  // instead.
  connect(&port_, &SerialPort::deviceLost, this, [this] {
    monitor().event(LineMonitor::eventSample(monitor::events::kPortLost, devicePathFor(port_.ComName()).toStdString(),
                                             LineMonitor::nowUs()));
    emit portChanged();
  });
  // Registered once and testing publisher_ at each sample, so publishWith() can swap publishers
  // without registering again.
  publisherListener_ = monitor().addListener([this](const monitor::Sample& s) {
    if (publisher_) publisher_->add(s);
  });
  recordingWatch_.setInterval(250);
  connect(&recordingWatch_, &QTimer::timeout, this, &BenchCore::checkRecording);
}

BenchCore::~BenchCore() {
  // The line thread out of the taps first; then the file ends cleanly, and
  // the broker hears the bench went offline.
  if (port_.isOpen()) {
    // Blocked signals keep Close() from running the openChanged handler and emitting portChanged
    // during destruction.
    port_.blockSignals(true);
    port_.Close();
  }
  if (recorderListener_) monitor().removeListener(recorderListener_);
  recorder_.stop();
  monitor().removeListener(publisherListener_);
  publisher_.reset();
}

QString BenchCore::deviceInUse() const { return port_.isOpen() ? devicePathFor(port_.ComName()) : QString(); }

BenchState BenchCore::state() {
  BenchState s;
  s.portOpen = port_.isOpen();
  s.device = deviceInUse();
  s.queueFill = s.portOpen ? port_.RxCount() : 0;
  s.linkOnSinceUs = line_.linkOnSinceUs();
  s.linkOffSinceUs = line_.linkOffSinceUs();
  s.advanceSent = line_.setpointsOnWire().advance;
  s.recording = recorder_.recording();
  s.recordFile = QFileInfo(QFile::decodeName(recorder_.path().c_str())).fileName();
  s.recordStartUs = recorder_.startedUs();
  s.rowsWritten = recorder_.rowsAdded();
  s.rowsDropped = recorder_.rowsDropped();
  return s;
}

QString BenchCore::startRecording(const std::string& path, bool exclusive) {
  if (recorder_.recording()) return QStringLiteral("a recording is already running");
  const std::string why = recorder_.start(path, LineMonitor::nowUs(), exclusive);
  if (!why.empty()) return QString::fromLocal8Bit(why.c_str());
  lastFailure_.clear();
  // Begun with a port open, the recording names it in its first row (begun
  // before, it names it with the port's opening).
  const QString device = deviceInUse();
  if (!device.isEmpty())
    recorder_.add(LineMonitor::eventSample(monitor::events::kPortOpened, device.toStdString(), LineMonitor::nowUs()));
  // Added after the device's row, so no sample from the line can come ahead of it.
  recorderListener_ = monitor().addListener([this](const monitor::Sample& s) { recorder_.add(s); });
  recordingWatch_.start();
  if (publisher_) publisher_->setRecording(path);
  emit recordingChanged(true);
  return {};
}

QString BenchCore::startNewRecording(const QString& path, QString* written) {
  const QFileInfo f(path);
  for (int n = 1; n < 1000; ++n) {
    // With n = 2, a.b.csv becomes a.b-2.csv, as completeBaseName() keeps everything before the
    // last dot.
    const QString candidate =
        n == 1 ? path : f.dir().filePath(QStringLiteral("%1-%2.%3").arg(f.completeBaseName()).arg(n).arg(f.suffix()));
    const QString why = startRecording(QFile::encodeName(candidate).toStdString(), true);
    if (why.isEmpty()) {
      if (written) *written = candidate;
      return {};
    }
    // Reasons are told apart by their text: only the system's wording for EEXIST moves on to the
    // next number; another, such as a recording already running, ends the search.
    if (why != QString::fromLocal8Bit(std::strerror(EEXIST))) return why;
  }
  return QString::fromLocal8Bit(std::strerror(EEXIST));
}

void BenchCore::stopRecording() {
  if (!recorder_.recording()) return;
  // The listener goes before the recorder stops, so the monitor no longer feeds a recorder that is
  // ending.
  monitor().removeListener(recorderListener_);
  recorderListener_ = 0;
  recorder_.stop();
  recordingWatch_.stop();
  if (publisher_) publisher_->setRecording("");
  emit recordingChanged(false);
  checkRecording();  // a failure found at the very end is said too
}

// This and stopRecording() call each other; the recursion ends at stopRecording()'s early return
// when nothing is recording.
void BenchCore::checkRecording() {
  if (!recorder_.failed()) return;
  stopRecording();
  const std::string why = recorder_.takeFailure();
  if (why.empty()) return;
  lastFailure_ = QString::fromLocal8Bit(why.c_str());
  emit recordingFailed(QFile::decodeName(recorder_.path().c_str()), lastFailure_);
}

void BenchCore::publishWith(const std::optional<publish::PublisherConfig>& config,
                            const std::function<void(publish::Publisher&)>& made) {
  std::unique_ptr<publish::Publisher> old;
  {
    // Only the swap needs the monitor held; the old publisher is destroyed after the hold is
    // released, so ending it does not keep the monitor.
    auto hold = monitor().hold();
    old.swap(publisher_);
  }
  old.reset();  // {"online":false}
  if (!config) return;
  // Built and given its status without the hold; until the final move publisher_ is null and the
  // listener skips samples.
  auto p = std::make_unique<publish::Publisher>(*config);
  p->setStatus(deviceInUse().toStdString(), line_.linkOn(), recorder_.recording() ? recorder_.path() : std::string());
  if (made) made(*p);
  auto hold = monitor().hold();
  publisher_ = std::move(p);
}

}  // namespace bench
