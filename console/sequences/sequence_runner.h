#pragma once
// Runs a bench test written as a JavaScript file, in Qt's own engine
// (QJSEngine) on a thread of its own: its functions block that thread only.
// Every command goes to the user-interface thread as the operator's own
// action (the same handlers, the same frames, the controls moving), through
// SequenceActions. Readings come from the line monitor as frames arrive.
//
//   link(on)            the communication switch, down or up
//   mode(name)          "voltage", "speed", "torque" or "idle", by the clicks an
//                       operator would make; nothing when already there
//   voltage(v)          the voltage setpoint to v volts (0..36), voltage mode only
//   ramp(v, seconds)    the setpoint from where it is to v, linearly, a frame
//                       whenever the sent word changes, at most 50 a second,
//                       ending exactly on v
//   advance(deg)        the phase advance to deg (-10..10), one frame
//   wait(seconds)       waits
//   waitUntil(fn, s)    waits until fn() is true (looked at on each received
//                       frame); an error after s seconds
//   value(name), age(name)  the last received value of a quantity ("speed"
//                       too) and its age in ms (NaN and Infinity before any)
//   limit(name, low, high)  an extra safety limit for this run (null: no bound)
//   mark(text)          an event row in the recording, a line on the plots
//   log(text)           a line in the panel (and on standard output headless)
//
// However a run ends (the script's end, Stop, a script error, a safety trip,
// the port lost, the link switched off by hand), the run's limits are
// removed and the link is switched off with the controls at rest. A script
// that loops without waiting is interrupted by Stop.

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "line_monitor.h"
#include "safety_limits.h"

#include <QJSValue>

class QJSEngine;

namespace sequences {

// What a run asks of the window; each runs on the user-interface thread and
// returns an error text (empty: done).
struct SequenceActions {
  std::function<QString(bool on)> link;
  std::function<QString(const QString& mode)> mode;
  std::function<QString(double volts)> voltage;      // moves the slide and sends, as the operator
  std::function<QString(double volts)> placeVoltage; // moves the slide only
  std::function<double()> voltageNow;
  std::function<int(double volts)> voltageWord;      // the word the slide sends for a value
  std::function<QString(double degrees)> advance;
  std::function<void(const safety::Limit&)> addLimit;
  std::function<void()> clearLimits;
  std::function<void(const QString& text)> mark;
  std::function<bool()> linkOn;
  // The one stop path: AA 50 00 00 AA and the controls at rest.
  std::function<void()> stopLink;
  std::function<double()> wheelDiameter;  // cm, for "speed"
};

// Seconds a wait, a ramp or a waitUntil may take: 0 to a day. NaN, infinite,
// negative or larger values are the script's error, naming the function.
constexpr double kMaxSeconds = 86400;
bool validSeconds(double seconds);

enum class RunEnd { Finished, Stopped, ScriptError, SafetyTrip, PortLost, LinkCut };

class SequenceRunner;

// The functions a script sees. Lives on the run's thread.
class ScriptApi : public QObject {
  Q_OBJECT
 public:
  ScriptApi(SequenceRunner& runner, QJSEngine& engine) : runner_(runner), engine_(engine) {}
  Q_INVOKABLE void link(bool on);
  Q_INVOKABLE void mode(const QString& name);
  Q_INVOKABLE void voltage(double v);
  Q_INVOKABLE void ramp(double v, double seconds);
  Q_INVOKABLE void advance(double deg);
  Q_INVOKABLE void wait(double seconds);
  Q_INVOKABLE void waitUntil(const QJSValue& fn, double seconds);
  Q_INVOKABLE double value(const QString& name);
  Q_INVOKABLE double age(const QString& name);
  Q_INVOKABLE void limit(const QString& name, const QJSValue& low, const QJSValue& high);
  Q_INVOKABLE void mark(const QString& text);
  Q_INVOKABLE void log(const QString& text);

 private:
  bool act(const std::function<QString()>& action);  // false: thrown into the script
  SequenceRunner& runner_;
  QJSEngine& engine_;
};

class SequenceRunner : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxSetpointFramesPerSecond = 50;
  // A log line or a mark is cut here (with "…", said once a run), so that
  // nothing a script says can stall the window or make a row too long.
  static constexpr int kMaxTextChars = 4096;
  QString bounded(const QString& text);
  // How many steps a ramp over `seconds` takes (49 a second, the last on
  // its end): step i is due i × seconds / steps after its start.
  static int rampSteps(double seconds);

  SequenceRunner(monitor::LineMonitor& monitor, SequenceActions actions, QObject* parent = nullptr);
  ~SequenceRunner() override;

  // Starts `file`; false (and why) when it cannot be read or a run is going.
  bool start(const QString& file, QString* why = nullptr);
  // Ends the run (Stop, Escape, a trip, the port lost): the script is
  // interrupted, its waits end at once.
  void stop(RunEnd why = RunEnd::Stopped);
  bool running() const { return running_; }
  QString file() const { return file_; }
  qint64 elapsedMs() const;
  QString lastMark() const { return lastMark_; }
  // After a run: how it ended, and for an error its line and message.
  RunEnd end() const { return end_; }
  int errorLine() const { return errorLine_; }
  QString errorMessage() const { return errorMessage_; }
  // Called on the script's thread each time it hands the window's thread an
  // action: set it to wake whatever that thread may be blocked in.
  std::function<void()> wakeUiThread;

 signals:
  void started(const QString& file);
  void logged(const QString& text);
  void marked(const QString& text);
  void finished(sequences::RunEnd end);

 private:
  friend class ScriptApi;
  struct Reading {
    double value = 0;
    std::int64_t timeUs = -1;
  };
  // Runs `action` on the user-interface thread and waits for it, unless the
  // run is being stopped.
  QString onUiThread(const std::function<QString()>& action);
  bool stopping() const { return stopping_; }
  // Waits on the run's thread until `until` (steady clock, µs) or stop;
  // with `onFrame`, wakes at each received frame too. False when stopped.
  bool sleepUntil(std::int64_t untilUs, bool onFrame);
  Reading reading(const QString& name);
  void runScript(const QString& source);  // on the run's thread
  void wrapUp();                          // on the user-interface thread

  monitor::LineMonitor& monitor_;
  SequenceActions actions_;
  int listener_ = 0;
  std::unique_ptr<QThread> thread_;
  QJSEngine* engine_ = nullptr;  // lives on the run's thread while it runs
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ownLinkOff_{false};
  std::atomic<bool> running_{false};
  QString file_;
  std::int64_t startUs_ = 0;
  QString lastMark_;
  std::atomic<bool> textCutSaid_{false};
  RunEnd end_ = RunEnd::Finished;
  int errorLine_ = 0;
  QString errorMessage_;

  std::mutex mutex_;
  std::condition_variable frameArrived_;
  std::uint64_t frames_ = 0;
  std::map<std::string, Reading> readings_;
};

// The text for a run's end in the panel ("terminée", "erreur ligne 3 : …").
QString endText(RunEnd end);

}  // namespace sequences
