#include "sequence_runner.h"
#include "handoff.h"
#include "event_kinds.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QUuid>
#include <cmath>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link_frame.h"
#include "quantities.h"
#include "script_protocol.h"
#include "worker_process.h"

namespace sequences {

namespace {
constexpr std::int64_t kLookUs = 10'000;  // how often a wait looks at Stop
// A ramp's steps: 49 a second, a margin under the 50 allowed.
constexpr int kRampStepsPerSecond = 49;
constexpr std::int64_t kSpacingMarginUs = 1000;  // over a second between the frames 50 apart
constexpr std::chrono::milliseconds kWorkerGrace{100};  // asked to go, then killed
}  // namespace

bool validSeconds(double seconds) { return seconds >= 0 && seconds <= kMaxSeconds; }

QString SequenceRunner::bounded(const QString& text) {
  if (text.size() <= kMaxTextChars) return text;
  QString cut = text.left(kMaxTextChars) + QStringLiteral("\u2026");
  if (!textCutSaid_.exchange(true))
    cut += QStringLiteral(" (texte coup\u00e9 \u00e0 %1 caract\u00e8res)").arg(kMaxTextChars);
  return cut;
}

std::string joinLimits(const std::vector<std::string>& limits) {
  std::string out;
  for (const std::string& l : limits) out += (out.empty() ? "" : ",") + l;
  return out;
}

std::vector<std::string> SequenceRunner::limitsOfRun() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return runLimits_;
}

QString SequenceRunner::endDescription() const {
  if (end_ == RunEnd::Stopped && quitSignal_) return endText(end_) + QStringLiteral(" : signal ") + signalName(quitSignal_);
  if (end_ != RunEnd::ScriptError) return endText(end_);
  return errorLine_ > 0 ? QStringLiteral("erreur ligne %1 : %2").arg(errorLine_).arg(errorMessage_)
                        : QStringLiteral("erreur : %1").arg(errorMessage_);
}

QString signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? QStringLiteral("SIG") + QString::fromLatin1(abbrev) : QString::number(sig);
}

QString endText(RunEnd end) {
  switch (end) {
    case RunEnd::Finished: return QStringLiteral("termin\u00e9e");
    case RunEnd::Stopped: return QStringLiteral("arr\u00eat\u00e9e");
    case RunEnd::ScriptError: return QStringLiteral("erreur");
    case RunEnd::SafetyTrip: return QStringLiteral("arr\u00eat de s\u00e9curit\u00e9");
    case RunEnd::PortLost: return QStringLiteral("port perdu");
    case RunEnd::LinkCut: return QStringLiteral("communication coup\u00e9e");
    case RunEnd::CheckFailed: return QStringLiteral("arr\u00eat\u00e9e sur un contr\u00f4le hors limites");
  }
  return {};
}

// ------------------------------------------------------------ the requests

QJsonObject SequenceRunner::act(const std::function<QString()>& action) {
  const QString error = onUiThread(action);
  if (stopping_) return {{"stopped", true}};
  if (!error.isEmpty()) return {{"error", error}};
  return {{"ok", true}};
}

QJsonObject SequenceRunner::ramp(double v, double seconds) {
  const SequenceActions& a = actions_;
  double from = 0;
  int lastWord = 0;
  QJsonObject r = act([&a, &from, &lastWord] {
    from = a.voltageNow();
    lastWord = a.voltageWord(from);
    return QString();
  });
  if (!r.contains("ok")) return r;
  // Steps on a schedule from the ramp's start, 49 a second; a frame only when
  // the word sent changes; the last step on v. The window thread or the line
  // may hold a step back (a tick, a repaint, a loaded machine): the late step
  // then goes at once, but never so that a second holds more than 50 setpoint
  // frames as the line wrote them.
  const int steps = rampSteps(seconds);
  const std::int64_t t0 = monitor::LineMonitor::nowUs();
  for (int i = 1; i <= steps; ++i) {
    const std::int64_t due = t0 + static_cast<std::int64_t>(std::llround(seconds * 1e6 * i / steps));
    const double target = i == steps ? v : from + (v - from) * i / steps;
    const int word = a.voltageWord(target);
    if (word == lastWord && i != steps) continue;
    if (!sleepUntil(due, false)) return {{"stopped", true}};
    if (word != lastWord && a.voltageWrittenUs)
      if (!sleepUntil(nextSetpointAllowedUs(a.voltageWrittenUs(), kMaxSetpointFramesPerSecond), false))
        return {{"stopped", true}};
    if (word == lastWord)  // already on v's word: the slide comes to rest on v, nothing to send
      return act([&a, target] { return a.placeVoltage(target); });
    lastWord = word;
    r = act([&a, target] { return a.voltage(target); });
    if (!r.contains("ok")) return r;
  }
  return {{"ok", true}};
}

std::int64_t nextSetpointAllowedUs(const std::vector<std::int64_t>& writtenUs, int perSecond) {
  if (perSecond <= 0 || writtenUs.size() < static_cast<std::size_t>(perSecond)) return 0;
  // The next frame is written after it is sent: sent later than a second
  // after the one `perSecond` back, no second ever holds more than `perSecond`.
  return writtenUs[writtenUs.size() - static_cast<std::size_t>(perSecond)] + 1'000'000 + kSpacingMarginUs;
}

int SequenceRunner::rampSteps(double seconds) {
  return std::max(1, static_cast<int>(std::ceil(seconds * kRampStepsPerSecond - 1e-9)));
}

QJsonObject SequenceRunner::answer(const QJsonObject& q) {
  using Handler = QJsonObject (SequenceRunner::*)(const Request&);
  static const std::map<QString, Handler> handlers = {
      {QStringLiteral("link"), &SequenceRunner::onLink},
      {QStringLiteral("mode"), &SequenceRunner::onMode},
      {QStringLiteral("voltage"), &SequenceRunner::onVoltage},
      {QStringLiteral("ramp"), &SequenceRunner::onRamp},
      {QStringLiteral("advance"), &SequenceRunner::onAdvance},
      {QStringLiteral("wait"), &SequenceRunner::onWait},
      {QStringLiteral("waitUntil"), &SequenceRunner::onWait},
      {QStringLiteral("waitFrame"), &SequenceRunner::onWaitFrame},
      {QStringLiteral("value"), &SequenceRunner::onValue},
      {QStringLiteral("age"), &SequenceRunner::onValue},
      {QStringLiteral("limit"), &SequenceRunner::onLimit},
      {QStringLiteral("mark"), &SequenceRunner::onMark},
      {QStringLiteral("measure"), &SequenceRunner::onMeasure},
      {QStringLiteral("point"), &SequenceRunner::onMeasure},
      {QStringLiteral("expect"), &SequenceRunner::onExpect},
      {QStringLiteral("script"), &SequenceRunner::onScript},
      {QStringLiteral("unit"), &SequenceRunner::onUnit},
      {QStringLiteral("firmware"), &SequenceRunner::onFirmware},
      {QStringLiteral("stopOnFail"), &SequenceRunner::onStopOnFail},
      {QStringLiteral("log"), &SequenceRunner::onLog},
  };
  const Request r{q, q.value("op").toString()};
  const auto it = handlers.find(r.op);
  if (it == handlers.end()) return Request::error(QStringLiteral("unknown request %1").arg(r.op));
  return (this->*it->second)(r);
}

bool SequenceRunner::collect(const std::vector<std::string>& quantities, std::int64_t fromUs, std::int64_t untilUs,
                             std::map<std::string, results::Accumulator>& out) {
  for (const std::string& qn : quantities) out[qn];
  {
    // The frames received from now until `untilUs`, by their own times: the
    // same rows a reader of the recording finds in that window.
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    collecting_ = &out;
    collectFromUs_ = fromUs;
    collectUntilUs_ = untilUs;
  }
  // A little longer, for the frames of the window still on their way.
  const bool done = sleepUntil(untilUs + kCollectGraceUs, false);
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  collecting_ = nullptr;
  return done;
}

void SequenceRunner::recordResult(const char* kind, double value, const std::string& note) {
  monitor::Sample row = monitor::LineMonitor::eventSample(kind, note, monitor::LineMonitor::nowUs());
  if (std::isfinite(value)) {
    row.value = value;
    row.hasValue = true;
  }
  monitor_.event(row);
}

QJsonObject SequenceRunner::check(const results::Measurement& m) {
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    if (const QString e = overBound(measurements_.size() + 1, kMaxChecks, QStringLiteral("checks and measurements"));
        !e.isEmpty())
      return {{"error", e}};
    measurements_.push_back(m);
    counts_.checks += m.checked;
    counts_.inside += m.checked && m.pass;
  }
  recordResult(monitor::events::kMeasurement, m.stats.mean, results::measurementNote(m));
  if (m.checked && !m.pass && stopOnFail_)
    realtime::post(this, [this] { stop(RunEnd::CheckFailed); });
  const auto num = [](double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); };
  const results::Stats& s = m.stats;
  return {{"ok", true},         {"mean", num(s.mean)}, {"min", num(s.min)}, {"max", num(s.max)},
          {"std", num(s.std)},  {"n", static_cast<qint64>(s.n)},     {"t0", s.t0},         {"t1", s.t1},
          {"unit", QString::fromStdString(m.unit)},
          {"pass", m.checked ? QJsonValue(m.pass) : QJsonValue()},  // without bounds, not a check
          {"why", QString::fromStdString(m.why)}};
}

std::vector<results::Measurement> SequenceRunner::measurements() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return measurements_;
}

std::vector<results::Point> SequenceRunner::points() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return points_;
}

std::vector<results::Measurement> SequenceRunner::measurementsFrom(std::size_t first) const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  if (first >= measurements_.size()) return {};
  return {measurements_.begin() + static_cast<std::ptrdiff_t>(first), measurements_.end()};
}

SequenceRunner::Counts SequenceRunner::counts() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  Counts c = counts_;
  c.points = static_cast<int>(points_.size());
  return c;
}

QStringList SequenceRunner::takeLog(std::size_t* dropped) {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  if (dropped) *dropped = logDropped_;
  QStringList out;
  out.swap(pendingLog_);
  return out;
}

QString SequenceRunner::lastMark() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return lastMark_;
}

QString SequenceRunner::overBound(std::size_t count, std::size_t bound, const QString& what) {
  if (count <= bound) return {};
  // The run ends here (the host stops answering): the script's error, naming the bound.
  overBoundError_ = QStringLiteral("more than %1 %2 in one run").arg(bound).arg(what);
  return overBoundError_;
}

results::Outcome SequenceRunner::outcome() const {
  switch (end_) {
    case RunEnd::ScriptError: return results::Outcome::Error;
    case RunEnd::CheckFailed: return results::Outcome::Failed;
    case RunEnd::Finished: break;
    default: return results::Outcome::Aborted;
  }
  for (const results::Measurement& m : measurements())
    if (m.checked && !m.pass) return results::Outcome::Failed;
  return results::Outcome::Passed;
}

// ------------------------------------------------------------ the runner

SequenceRunner::SequenceRunner(monitor::LineMonitor& monitor, SequenceActions actions, QObject* parent)
    : QObject(parent), monitor_(monitor), actions_(std::move(actions)) {
  // Called on the line thread (received frames, a trip) or the writer's:
  // the readings are taken here, the run's end is handed to the window's thread.
  listener_ = monitor_.addListener([this](const monitor::Sample& s) {
    if (!running_) return;
    const auto endRun = [this](RunEnd why) {
      // The link cut by a quit signal's own stop: the signal ended the run.
      if (why == RunEnd::LinkCut && quitSignal_) why = RunEnd::Stopped;
      realtime::post(this, [this, why] { stop(why); });
    };
    if (s.direction == monitor::Direction::Event) {
      if (monitor::events::is(s.quantity, monitor::events::kSafetyTrip)) endRun(RunEnd::SafetyTrip);
      else if (monitor::events::is(s.quantity, monitor::events::kPortLost)) endRun(RunEnd::PortLost);
      return;
    }
    if (s.direction == monitor::Direction::Tx) {
      // The link switched off by anyone but the script itself ends the run.
      if (s.letter == wire::LinkSwitch && s.hasValue && s.value == 0) {
        int own = ownLinkOffs_.load();
        while (own > 0 && !ownLinkOffs_.compare_exchange_weak(own, own - 1)) {
        }
        if (own == 0) endRun(RunEnd::LinkCut);
      }
      return;
    }
    {
      std::lock_guard<realtime::PiMutex> lock(mutex_);
      if (s.hasValue) readings_[s.quantity] = {s.value, s.timeUs};
      const std::optional<double> speed = monitor::speedOf(s, actions_.wheelDiameter());
      if (speed) readings_["speed"] = {*speed, s.timeUs};
      if (collecting_ && s.hasValue && s.timeUs >= collectFromUs_ && s.timeUs < collectUntilUs_) {
        if (auto it = collecting_->find(s.quantity); it != collecting_->end()) it->second.add(s.value);
        if (auto it = collecting_->find("speed"); it != collecting_->end() && speed) it->second.add(*speed);
      }
      ++frames_;
    }
    frameArrived_.notify_all();
  });
}

SequenceRunner::~SequenceRunner() {
  monitor_.removeListener(listener_);
  if (thread_) {
    stopping_ = true;
    frameArrived_.notify_all();
    thread_->wait();  // the worker is killed within 100 ms of being asked
    realtime::takeOver(this);
  }
}

qint64 SequenceRunner::elapsedMs() const {
  return ((running_ ? monitor::LineMonitor::nowUs() : endUs_.load()) - startUs_.load()) / 1000;
}

bool SequenceRunner::start(const QString& file, QString* why) {
  if (running_) {
    if (why) *why = QStringLiteral("a sequence is already running");
    return false;
  }
  // Only whether it is there: the worker reads it, so that a file that
  // never delivers (a FIFO nobody writes) holds up nothing here.
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
    if (why) *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (why) *why = QStringLiteral("a folder, not a script");
    return false;
  }
  if (thread_) {
    thread_->wait();
    realtime::takeOver(this);
  }
  file_ = file;
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    measurements_.clear();
    points_.clear();
    counts_ = {};
    lastMark_.clear();
    marks_ = logLines_ = logDropped_ = 0;
    pendingLog_.clear();
    runLimits_.clear();
    runId_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  }
  overBoundError_.clear();
  workerGone_ = false;
  endRowWritten_ = false;
  stopOnFail_ = false;
  ownLinkOffs_ = 0;
  scriptSha256_.clear();
  running_ = true;
  stopping_ = false;
  quitSignal_ = 0;
  end_ = RunEnd::Finished;
  errorLine_ = 0;
  errorMessage_.clear();
  textCutSaid_ = false;
  startUs_ = monitor::LineMonitor::nowUs();
  {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    readings_.clear();
  }
  thread_.reset(QThread::create([this, file] { host(file); }));
  thread_->setObjectName(QStringLiteral("sequence"));
  connect(thread_.get(), &QThread::finished, this, &SequenceRunner::wrapUp, Qt::QueuedConnection);
  thread_->start();
  emit started(file);
  return true;
}

void SequenceRunner::stop(RunEnd why) {
  if (!running_ || stopping_) return;
  end_ = why;
  stopping_ = true;
  frameArrived_.notify_all();
  // The link is cut now, not when the worker has gone.
  actions_.clearLimits();
  if (actions_.linkOn()) actions_.stopLink();
}

void SequenceRunner::finishNow(RunEnd why) {
  if (!running_) return;
  stop(why);
  wrapUp();
}

void SequenceRunner::endRowForExit() {
  if (running_) writeEndRow(results::Outcome::Aborted, endText(RunEnd::Stopped));
}

void SequenceRunner::writeEndRow(results::Outcome outcome, const QString& end) {
  if (endRowWritten_.exchange(true)) return;
  monitor_.event(monitor::LineMonitor::eventSample(
      monitor::events::kSequenceEnd,
      std::string("outcome=") + results::outcomeName(outcome) + ";end=" + results::noteText(end.toStdString()) +
          ";limits=" + results::noteText(joinLimits(limitsOfRun())) +
          // The firmware as the run ends: the script may have learnt it.
          ";firmware=" + results::noteText(identity().firmware),
      monitor::LineMonitor::nowUs()));
}

void SequenceRunner::setIdentity(const RunIdentity& identity) {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  identity_ = identity;
}

RunIdentity SequenceRunner::identity() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return identity_;
}

std::string SequenceRunner::runId() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return runId_;
}

bool SequenceRunner::workerAlive() {
  if (workerGone_) return false;
  if (workerFd_ < 0) return true;
  pollfd p{workerFd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) workerGone_ = true;
  return !workerGone_;
}

QString SequenceRunner::onUiThread(const std::function<QString()>& action) {
  if (stopping_) return QStringLiteral("stopped");
  // The action may refer to the caller's frame: once the host gives up
  // waiting it never starts, and once started the host waits for its end.
  struct Call {
    realtime::Reply<QString> result;
    std::atomic<int> state{0};  // 0 queued, 1 started, 2 given up
  };
  auto call = std::make_shared<Call>();
  realtime::post(
      this,
      [this, action, call] {
        int queued = 0;
        if (!call->state.compare_exchange_strong(queued, 1)) return;
        // Nothing more reaches the controls once the run is being stopped.
        call->result.set(stopping_ ? QStringLiteral("stopped") : action());
      });
  if (wakeUiThread) wakeUiThread();
  for (;;) {
    if (std::optional<QString> r = call->result.waitFor(std::chrono::milliseconds(10))) return *r;
    if (stopping_ || !workerAlive()) {
      int queued = 0;
      if (call->state.compare_exchange_strong(queued, 2)) return QStringLiteral("stopped");
      // Under way on the window's thread: it ends soon, and the host with it.
      call->result.wait();
      return QStringLiteral("stopped");
    }
  }
}

bool SequenceRunner::sleepUntil(std::int64_t untilUs, bool onFrame) {
  std::unique_lock<realtime::PiMutex> lock(mutex_);
  const std::uint64_t seen = frames_;
  while (!stopping_) {
    const std::int64_t now = monitor::LineMonitor::nowUs();
    if (now >= untilUs) return true;
    if (onFrame && frames_ != seen) return true;
    // A worker that died while the console waits or ramps for it ends the run.
    if (!workerAlive()) return false;
    frameArrived_.wait_for(lock, std::chrono::microseconds(std::min(untilUs - now, kLookUs)));
  }
  return false;
}

SequenceRunner::Reading SequenceRunner::reading(const QString& name) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  const auto it = readings_.find(name.toStdString());
  return it == readings_.end() ? Reading{} : it->second;
}

QString SequenceRunner::workerProgram() {
  const QByteArray given = qgetenv("BRENVIK_SCRIPT_WORKER");
  if (!given.isEmpty()) return QFile::decodeName(given);
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("brenvik-script"));
  if (QFileInfo(beside).isExecutable()) return beside;
#ifdef BRENVIK_SCRIPT_WORKER_BUILT
  if (QFileInfo(QStringLiteral(BRENVIK_SCRIPT_WORKER_BUILT)).isExecutable()) return QStringLiteral(BRENVIK_SCRIPT_WORKER_BUILT);
#endif
  return QStringLiteral("brenvik-script");
}

namespace {
// The worker's own limits (memory, files) end it with an error of the
// script's, never a signal: a signal came from outside, or a crash.
QString signalText(int sig) {
  return QStringLiteral("le script s'est arr\u00eat\u00e9 : tu\u00e9 par le signal %1 (%2)").arg(sig).arg(signalName(sig));
}
}  // namespace

void SequenceRunner::host(const QString& file) {
  // How the run ended, as written here, is read once the thread is waited for.
  struct Handover {
    void* token;
    ~Handover() { realtime::handOver(token); }
  } handover{this};
  // This thread answers the script: below the line and the window.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  QString why;
  const std::unique_ptr<WorkerProcess> worker = WorkerProcess::start(workerProgram(), file, &why);
  if (!worker) {
    errorMessage_ = why;
    end_ = RunEnd::ScriptError;
    return;
  }
  const int fd = worker->fd();
  workerFd_ = fd;
  std::string buffer;
  bool scriptError = false, tooLong = false;
  while (!stopping_ && !workerGone_ && overBoundError_.isEmpty()) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(kLookUs / 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the worker ended
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while (!stopping_ && !workerGone_ && overBoundError_.isEmpty() && (nl = buffer.find('\n')) != std::string::npos) {
      const QJsonObject q = QJsonDocument::fromJson(QByteArray::fromStdString(buffer.substr(0, nl))).object();
      buffer.erase(0, nl + 1);
      if (q.value("op").toString() == QLatin1String("error")) {
        errorLine_ = q.value("line").toInt();
        errorMessage_ = bounded(q.value("message").toString());
        scriptError = true;
        continue;
      }
      const QJsonObject a = answer(q);
      if (!overBoundError_.isEmpty()) break;
      if (!worker->writeLine(QJsonDocument(a).toJson(QJsonDocument::Compact) + '\n')) break;
    }
    if (buffer.size() > kMaxRequestBytes) {
      tooLong = true;
      break;
    }
  }
  // The worker is asked to go (its socket closes) and killed if it has not
  // gone 100 ms later.
  workerFd_ = -1;
  const WorkerProcess::Exit exit = worker->end(kWorkerGrace);
  if (stopping_) return;  // ended by Stop, a trip, the port: stop() said why
  if (!overBoundError_.isEmpty()) {
    end_ = RunEnd::ScriptError;
    errorMessage_ = overBoundError_;
  } else if (tooLong) {
    end_ = RunEnd::ScriptError;
    errorMessage_ = QStringLiteral("a request longer than %1 MiB").arg(kMaxRequestBytes >> 20);
  } else if (scriptError) {
    end_ = RunEnd::ScriptError;
  } else if (exit.killed) {
    end_ = RunEnd::ScriptError;
    errorMessage_ = QStringLiteral("le script ne s'est pas arr\u00eat\u00e9 de lui-m\u00eame : arr\u00eat\u00e9 de force");
  } else if (exit.signalled) {
    end_ = RunEnd::ScriptError;
    errorLine_ = 0;
    errorMessage_ = signalText(exit.signal);
  } else if (exit.status != 0) {
    end_ = RunEnd::ScriptError;
    errorMessage_ = QStringLiteral("le script s'est arr\u00eat\u00e9 : statut %1").arg(exit.status);
  }
}

void SequenceRunner::wrapUp() {
  if (!running_) return;
  stopping_ = true;  // nothing queued by the script acts any more
  frameArrived_.notify_all();
  thread_->wait();   // the worker is killed within 100 ms of being asked
  realtime::takeOver(this);
  running_ = false;
  endUs_ = monitor::LineMonitor::nowUs();
  actions_.clearLimits();
  if (actions_.linkOn()) actions_.stopLink();
  writeEndRow(outcome(), endDescription());
  emit finished(end_);
}

}  // namespace sequences
