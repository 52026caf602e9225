#pragma once
// Runs a bench test written as a JavaScript file. The script itself runs in
// a worker process of its own (brenvik-script, Qt's QJSEngine) under
// resource limits, which reads the file and asks the console for each of its
// functions over a socket pair; a host thread here answers. Every command
// goes to the user-interface thread as the operator's own action (the same
// handlers, the same frames, the controls moving), through SequenceActions.
// Readings come from the line monitor as frames arrive. Only the console
// touches the port: whatever the script does (a crash, a runaway allocation,
// a loop inside a built-in, a file that never delivers), the console goes on
// and the run ends through the one stop path.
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
//   measure(name, quantity, seconds [, {low, high}])  waits `seconds` and gives
//                       {mean, min, max, std, n, t0, t1, unit, pass} over the
//                       frames of that quantity received meanwhile ("speed" in
//                       km/h with the wheel in force); with a bound it is a
//                       check (bounds inclusive; no frame: failed, "aucune valeur")
//   point(label [, {settle, seconds}])  after `settle` s (1), every quantity
//                       averaged over `seconds` (1), with the setpoints sent:
//                       one row of the run's points table
//   expect(name, value, low, high)  a check of a number the script computed
//   stopOnFail(on)      the first failed check ends the run (through the
//                       usual stop path)
//   unit()              {serial, part, firmware, operator, bench, run, attempt}:
//                       what the run tests, who runs it, its id and attempt
//   firmware(version)   the firmware version the script learnt (from the
//                       unit itself): the run's record states it. The serial
//                       number cannot be changed by a script.
// Every measurement and point is an event row in the recording
// ("measurement" or "point", the mean in `value`, the rest in `note`).
//
// Seconds are 0 to a day: NaN, infinite, negative or larger are the script's
// error naming the function. A run holds at most kMaxChecks measurements and
// checks, kMaxPoints points, kMaxMarks marks and kMaxLogLines log lines: the
// one past a bound ends the run as the script's error naming it. The window
// takes what the run holds on its own clock (a few times a second), so
// nothing a script emits floods it. However a run ends (the script's end, Stop, a
// script error, the worker dying, a safety trip, the port lost, the link
// switched off by hand), the run's limits are removed and the link is
// switched off with the controls at rest, at once; the worker is ended, with
// SIGKILL if it has not gone 100 ms after being asked.

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QThread>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "line_monitor.h"
#include "pi_mutex.h"
#include "results.h"
#include "safety_limits.h"

namespace sequences {

// What a run asks of the window; each runs on the user-interface thread and
// returns an error text (empty: done).
struct SequenceActions {
  std::function<QString(bool on)> link;
  std::function<QString(const QString& mode)> mode;
  std::function<QString(double volts)> voltage;      // moves the slide and sends, as the operator
  std::function<QString(double volts)> placeVoltage; // moves the slide only
  std::function<double()> voltageNow;  // as the slide stands
  // What the controller has been sent since the port was opened (any
  // thread): a point states these, never what a control merely shows.
  struct Sent {
    std::string mode;  // "voltage", "speed", "torque", "idle"; empty: none sent
    std::optional<double> volts, degrees;
  };
  std::function<Sent()> sent;
  std::function<int(double volts)> voltageWord;      // the word the slide sends for a value (any thread)
  // When the last voltage setpoint frames went out, as the line wrote them,
  // oldest first (any thread; those still queued are written first).
  std::function<std::vector<std::int64_t>()> voltageWrittenUs;
  std::function<QString(double degrees)> advance;
  std::function<void(const safety::Limit&)> addLimit;
  std::function<void()> clearLimits;
  // The limits in force besides the run's own, with their sources.
  std::function<std::vector<std::string>()> limitsInForce;
  std::function<bool()> linkOn;
  // The one stop path: AA 50 00 00 AA and the controls at rest.
  std::function<void()> stopLink;
  std::function<double()> wheelDiameter;  // cm, for "speed"
  // The setpoints' ranges, as the controls define them (taken once, on the
  // window's thread: they never change).
  struct Ranges {
    double voltageLow = 0, voltageHigh = 36;   // the voltage slide's, V
    double advanceLow = -10, advanceHigh = 10;  // the phase advance slider's, degrees
  };
  Ranges ranges;
};

// The earliest time (µs, the line monitor's clock) a setpoint frame may be
// sent so that no second of frames as written (`writtenUs`, oldest first)
// holds more than `perSecond`; 0: at once.
std::int64_t nextSetpointAllowedUs(const std::vector<std::int64_t>& writtenUs, int perSecond);

// The limits in force, as a row's note lists them ("a=..1,b=2..").
std::string joinLimits(const std::vector<std::string>& limits);

// Seconds a wait, a ramp or a waitUntil may take: 0 to a day.
constexpr double kMaxSeconds = 86400;
bool validSeconds(double seconds);

// What a run tests and who runs it, given before it starts.
struct RunIdentity {
  std::string bench, serial, part, firmware, operatorName;
  int attempt = 0;  // the how-manieth run of this script on this serial (0: no serial)
};
// A firmware version a script may state: printable, at most this long.
constexpr int kMaxFirmwareChars = 64;

enum class RunEnd { Finished, Stopped, ScriptError, SafetyTrip, PortLost, LinkCut, CheckFailed };

class SequenceRunner : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxSetpointFramesPerSecond = 50;
  static constexpr std::size_t kMaxChecks = 10000;    // measure() and expect()
  static constexpr std::size_t kMaxPoints = 10000;
  static constexpr std::size_t kMaxMarks = 10000;
  static constexpr std::size_t kMaxLogLines = 100000;
  // Log lines waiting for the window beyond this are dropped (and counted);
  // onLogLine sees every one.
  static constexpr std::size_t kMaxPendingLog = 2000;
  // A log line or a mark cut at kMaxTextChars (with "…", said once a run),
  // so that nothing a script says can stall the window or make a row too long.
  QString bounded(const QString& text);
  // How many steps a ramp over `seconds` takes (49 a second, the last on
  // its end): step i is due i × seconds / steps after its start.
  static int rampSteps(double seconds);

  SequenceRunner(monitor::LineMonitor& monitor, SequenceActions actions, QObject* parent = nullptr);
  ~SequenceRunner() override;

  // The worker program: $BRENVIK_SCRIPT_WORKER, else brenvik-script beside
  // the running program, else the build's, else from PATH.
  static QString workerProgram();

  // Starts `file`; false (and why) when it is not there or a run is going.
  // The file is read by the worker: one that cannot be read is a script error.
  bool start(const QString& file, QString* why = nullptr);
  // Ends the run (Stop, Escape, a trip, the port lost): the script is
  // interrupted, its waits end at once.
  void stop(RunEnd why = RunEnd::Stopped);
  // From any thread, as a quit signal arrives (before its switch-off goes
  // out): the run under way ends as stopped by that signal ("arrêtée :
  // signal SIGTERM"), not as a link cut by hand.
  void quitBySignal(int sig) { quitSignal_ = sig; }
  // On the window's thread: stops the run and ends it now (the worker gone,
  // the link cut, the sequence_end row written, finished emitted), as the
  // console's window closes.
  void finishNow(RunEnd why = RunEnd::Stopped);
  // From any thread (the quit signals' last resort, the window held up): the
  // sequence_end row of a run that cannot end through the window, once.
  void endRowForExit();
  bool running() const { return running_; }
  QString file() const { return file_; }
  // How long the run under way has gone, or the last run went (0 before any).
  qint64 elapsedMs() const;
  QString lastMark() const;
  // After a run: how it ended, and for an error its line and message.
  RunEnd end() const { return end_; }
  int errorLine() const { return errorLine_; }
  // How the last run ended in the operator's words, a script error with its
  // line and message ("erreur ligne 3 : voltage(50): …").
  QString endDescription() const;
  // The run's measurements and points so far (or of the last run), and its
  // outcome once ended: passed, failed (a check outside, or stopped on one),
  // aborted (a trip, Stop, the port lost, the link cut), error.
  std::vector<results::Measurement> measurements() const;
  std::vector<results::Point> points() const;
  // Those from the `first`-th on (what the window has not shown yet).
  std::vector<results::Measurement> measurementsFrom(std::size_t first) const;
  struct Counts {
    int checks = 0, inside = 0, points = 0;
  };
  Counts counts() const;
  // The log lines not yet taken, and how many were dropped before the
  // window took them.
  QStringList takeLog(std::size_t* dropped = nullptr);
  results::Outcome outcome() const;
  QString scriptSha256() const { return scriptSha256_; }
  // What the next run tests, who runs it, on which bench (written in its
  // first row); set before start().
  void setIdentity(const RunIdentity& identity);
  // The run's id (a UUID given as it starts) and what it tests, the
  // firmware as the script may have stated it (any thread).
  RunIdentity identity() const;
  std::string runId() const;
  // Every limit armed during the run: those in force at its start, then the
  // script's ("battery_current=..20 (script)").
  std::vector<std::string> limitsOfRun() const;
  QString errorMessage() const { return errorMessage_; }
  // Called on the host thread each time it hands the window's thread an
  // action: set it to wake whatever that thread may be blocked in.
  std::function<void()> wakeUiThread;
  // Every log line as the script says it, on the host thread (a run
  // without a window prints them); must not block.
  std::function<void(const QString&)> onLogLine;

 signals:
  void started(const QString& file);
  void finished(sequences::RunEnd end);

 private:
  struct Reading {
    double value = 0;
    std::int64_t timeUs = -1;
  };
  // Runs `action` on the user-interface thread and waits for it, unless the
  // run is being stopped.
  QString onUiThread(const std::function<QString()>& action);
  // Waits on the host thread until `until` (steady clock, µs) or stop;
  // with `onFrame`, wakes at each received frame too. False when stopped.
  bool sleepUntil(std::int64_t untilUs, bool onFrame);
  // On the host thread: false once the worker has gone (its socket closed),
  // noticed whenever the host waits, within 10 ms.
  bool workerAlive();
  // The run's error past a bound (and the run ends), or empty.
  QString overBound(std::size_t count, std::size_t bound, const QString& what);
  // The run's sequence_end row (outcome, end in words, every limit armed), once.
  void writeEndRow(results::Outcome outcome, const QString& end);
  Reading reading(const QString& name);
  void host(const QString& file);  // on the host thread: the worker's requests
  // One request answered: {"ok":true,...}, {"error":…} or {"stopped":true},
  // by the handler its "op" names (sequence_requests.cpp).
  QJsonObject answer(const QJsonObject& request);
  struct Request {
    const QJsonObject& q;
    QString op;
    // A number, or the worker's word for one JSON cannot carry ("inf", "nan").
    double number(const char* key, double absent = std::nan("")) const;
    static QJsonObject error(const QString& text);
  };
  QJsonObject onLink(const Request& r);
  QJsonObject onMode(const Request& r);
  QJsonObject onVoltage(const Request& r);
  QJsonObject onRamp(const Request& r);
  QJsonObject onAdvance(const Request& r);
  QJsonObject onWait(const Request& r);  // wait, waitUntil
  QJsonObject onWaitFrame(const Request& r);
  QJsonObject onValue(const Request& r);  // value, age
  QJsonObject onLimit(const Request& r);
  QJsonObject onMark(const Request& r);
  QJsonObject onMeasure(const Request& r);  // measure, point
  QJsonObject onExpect(const Request& r);
  QJsonObject onScript(const Request& r);
  QJsonObject onUnit(const Request& r);
  QJsonObject onFirmware(const Request& r);
  QJsonObject onStopOnFail(const Request& r);
  QJsonObject onLog(const Request& r);
  QJsonObject act(const std::function<QString()>& action);
  QJsonObject ramp(double v, double seconds);
  // Collects every received value of `quantities` until `untilUs`: false when stopped.
  bool collect(const std::vector<std::string>& quantities, std::int64_t fromUs, std::int64_t untilUs,
               std::map<std::string, results::Accumulator>& out);
  void recordResult(const char* kind, double value, const std::string& note);
  QJsonObject check(const results::Measurement& m);
  void wrapUp();  // on the user-interface thread

  monitor::LineMonitor& monitor_;
  SequenceActions actions_;
  int listener_ = 0;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> quitSignal_{0};
  std::atomic<int> ownLinkOffs_{0};  // the script's own switch-off frames still to come
  std::atomic<bool> running_{false};
  std::atomic<bool> workerGone_{false};
  std::atomic<bool> endRowWritten_{false};
  int workerFd_ = -1;  // the host thread's
  QString file_;
  // Written on the host thread ("script") and the window's (start, end),
  // read by the window's clock: atomics.
  std::atomic<std::int64_t> startUs_{0}, endUs_{0};
  std::atomic<bool> textCutSaid_{false};
  std::atomic<RunEnd> end_{RunEnd::Finished};
  int errorLine_ = 0;
  QString errorMessage_;  // written on the host thread, read after it ended

  // The line thread's listener takes it for every frame: with priority
  // inheritance, so that the host holding it is never pre-empted meanwhile.
  realtime::PiMutex mutex_;
  std::condition_variable_any frameArrived_;
  std::uint64_t frames_ = 0;
  std::map<std::string, Reading> readings_;
  // While a measurement or a point collects: what it collects into.
  std::map<std::string, results::Accumulator>* collecting_ = nullptr;
  std::int64_t collectFromUs_ = 0, collectUntilUs_ = 0;
  static constexpr std::int64_t kCollectGraceUs = 30000;
  // The run's results, marks and log, written on the host thread, read by the window.
  mutable std::mutex resultsMutex_;
  std::vector<results::Measurement> measurements_;
  std::vector<results::Point> points_;
  Counts counts_;  // checks and inside kept as they come; points are points_.size()
  QString lastMark_;
  std::size_t marks_ = 0, logLines_ = 0, logDropped_ = 0;
  QStringList pendingLog_;
  QString overBoundError_;  // the host thread's: a bound passed ends the run
  std::vector<std::string> runLimits_;  // under resultsMutex_
  RunIdentity identity_;  // set before a run starts; its firmware under resultsMutex_ once it runs
  std::string runId_;     // under resultsMutex_
  std::atomic<bool> stopOnFail_{false};
  QString scriptSha256_;
};

// The text for a run's end in the panel ("terminée", "erreur ligne 3 : …").
QString endText(RunEnd end);
// "SIGTERM", "SIGKILL" (the number when it has no name).
QString signalName(int sig);

}  // namespace sequences
