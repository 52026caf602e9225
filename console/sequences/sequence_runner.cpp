#include "sequence_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaObject>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>

#include "last_gasp.h"
#include "link_frame.h"
#include "quantities.h"

namespace sequences {

namespace {
constexpr std::int64_t kLookUs = 10'000;  // how often a wait looks at Stop
// A ramp's step: 49 a second, a margin under the 50 allowed.
constexpr std::int64_t kRampStepUs = 1'000'000 / 49;
constexpr std::int64_t kSpacingMarginUs = 1000;  // between a send and its row's time
const char* const kFunctions[] = {"link", "mode",  "voltage", "ramp",  "advance", "wait",
                                  "waitUntil", "value", "age", "limit", "mark", "log"};
}  // namespace

bool validSeconds(double seconds) { return seconds >= 0 && seconds <= kMaxSeconds; }

QString SequenceRunner::bounded(const QString& text) {
  if (text.size() <= kMaxTextChars) return text;
  QString cut = text.left(kMaxTextChars) + QStringLiteral("\u2026");
  if (!textCutSaid_.exchange(true))
    cut += QStringLiteral(" (texte coup\u00e9 \u00e0 %1 caract\u00e8res)").arg(kMaxTextChars);
  return cut;
}

QString endText(RunEnd end) {
  switch (end) {
    case RunEnd::Finished: return QStringLiteral("termin\u00e9e");
    case RunEnd::Stopped: return QStringLiteral("arr\u00eat\u00e9e");
    case RunEnd::ScriptError: return QStringLiteral("erreur");
    case RunEnd::SafetyTrip: return QStringLiteral("arr\u00eat de s\u00e9curit\u00e9");
    case RunEnd::PortLost: return QStringLiteral("port perdu");
    case RunEnd::LinkCut: return QStringLiteral("communication coup\u00e9e");
  }
  return {};
}

// ------------------------------------------------------------ the script's functions

bool ScriptApi::act(const std::function<QString()>& action) {
  const QString error = runner_.onUiThread(action);
  if (error.isEmpty()) return true;
  engine_.throwError(error);
  return false;
}

void ScriptApi::link(bool on) {
  const SequenceActions& a = runner_.actions_;
  if (!on) runner_.ownLinkOff_ = true;
  act([&a, on] { return a.link(on); });
  runner_.ownLinkOff_ = false;
}

void ScriptApi::mode(const QString& name) {
  const SequenceActions& a = runner_.actions_;
  act([&a, name] { return a.mode(name); });
}

void ScriptApi::voltage(double v) {
  const SequenceActions& a = runner_.actions_;
  if (!(v >= 0 && v <= 36)) {
    engine_.throwError(QStringLiteral("voltage(%1): the setpoint goes from 0 to 36 V").arg(v));
    return;
  }
  act([&a, v] { return a.voltage(v); });
}

void ScriptApi::ramp(double v, double seconds) {
  const SequenceActions& a = runner_.actions_;
  if (!(v >= 0 && v <= 36) || !validSeconds(seconds)) {
    engine_.throwError(QStringLiteral("ramp(%1, %2): the setpoint goes from 0 to 36 V, over a time from 0 s to a day")
                           .arg(v)
                           .arg(seconds));
    return;
  }
  double from = 0;
  int lastWord = 0;
  if (!act([&a, &from, &lastWord] {
        from = a.voltageNow();
        lastWord = a.voltageWord(from);
        return QString();
      }))
    return;
  // Steps on a schedule from the ramp's start, 49 a second; a frame only when
  // the word sent changes; the last step on v. The window thread may hold a
  // step back (a tick, a repaint): the late step then goes at once, but never
  // so that a second holds more than 50 setpoint frames as they were sent.
  const int steps = SequenceRunner::rampSteps(seconds);
  const std::int64_t t0 = monitor::LineMonitor::nowUs();
  std::deque<std::int64_t> sentUs;  // the last 50 frames, when the window thread sent them
  for (int i = 1; i <= steps; ++i) {
    const std::int64_t due = t0 + static_cast<std::int64_t>(std::llround(seconds * 1e6 * i / steps));
    const double target = i == steps ? v : from + (v - from) * i / steps;
    const int word = a.voltageWord(target);
    if (word == lastWord && i != steps) continue;
    const int perSecond = SequenceRunner::kMaxSetpointFramesPerSecond;
    const std::int64_t allowed =
        sentUs.size() < static_cast<std::size_t>(perSecond) ? due : sentUs.front() + 1'000'000 + kSpacingMarginUs;
    if (!runner_.sleepUntil(std::max(due, allowed), false)) return;
    if (word == lastWord) {
      // Already on v's word: the slide comes to rest on v, nothing to send.
      act([&a, target] { return a.placeVoltage(target); });
      return;
    }
    lastWord = word;
    std::int64_t sent = 0;
    if (!act([&a, target, &sent] {
          sent = monitor::LineMonitor::nowUs();
          return a.voltage(target);
        }))
      return;
    sentUs.push_back(sent);
    if (sentUs.size() > static_cast<std::size_t>(perSecond)) sentUs.pop_front();
  }
}

int SequenceRunner::rampSteps(double seconds) {
  return std::max(1, static_cast<int>(std::ceil(seconds * 1e6 / kRampStepUs - 1e-9)));
}

void ScriptApi::advance(double deg) {
  const SequenceActions& a = runner_.actions_;
  if (!(deg >= -10 && deg <= 10)) {
    engine_.throwError(QStringLiteral("advance(%1): the phase advance goes from -10 to 10 degrees").arg(deg));
    return;
  }
  act([&a, deg] { return a.advance(deg); });
}

void ScriptApi::wait(double seconds) {
  if (!validSeconds(seconds)) {
    engine_.throwError(QStringLiteral("wait(%1): a time from 0 s to a day").arg(seconds));
    return;
  }
  runner_.sleepUntil(monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(seconds * 1e6), false);
}

void ScriptApi::waitUntil(const QJSValue& fn, double seconds) {
  if (!fn.isCallable()) {
    engine_.throwError(QStringLiteral("waitUntil: the first argument must be a function"));
    return;
  }
  if (!validSeconds(seconds)) {
    engine_.throwError(QStringLiteral("waitUntil(fn, %1): a time from 0 s to a day").arg(seconds));
    return;
  }
  const std::int64_t deadline = monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(seconds * 1e6);
  for (;;) {
    const QJSValue r = QJSValue(fn).call();
    // Whatever the condition throws (an Error, a number, a string) is the script's error.
    if (engine_.hasError() || r.isError()) {
      const QJSValue thrown = engine_.hasError() ? engine_.catchError() : r;
      engine_.throwError(QStringLiteral("waitUntil: the condition threw %1")
                             .arg(thrown.isError() ? thrown.property(QStringLiteral("message")).toString()
                                                   : thrown.toString()));
      return;
    }
    if (r.toBool()) return;
    if (monitor::LineMonitor::nowUs() >= deadline) {
      engine_.throwError(QStringLiteral("waitUntil: the condition was still false after %1 s").arg(seconds));
      return;
    }
    if (!runner_.sleepUntil(deadline, true)) return;
  }
}

double ScriptApi::value(const QString& name) {
  const auto r = runner_.reading(name);
  return r.timeUs < 0 ? std::nan("") : r.value;
}

double ScriptApi::age(const QString& name) {
  const auto r = runner_.reading(name);
  return r.timeUs < 0 ? INFINITY : (monitor::LineMonitor::nowUs() - r.timeUs) / 1000.0;
}

void ScriptApi::limit(const QString& name, const QJSValue& low, const QJSValue& high) {
  safety::Limit l;
  l.quantity = name.toStdString();
  if (!low.isNull() && !low.isUndefined()) l.low = low.toNumber();
  if (!high.isNull() && !high.isUndefined()) l.high = high.toNumber();
  std::string why;
  if (!safety::parseLimit(safety::limitSpec(l), &why)) {
    engine_.throwError(QStringLiteral("limit(%1): %2").arg(name, QString::fromStdString(why)));
    return;
  }
  const SequenceActions& a = runner_.actions_;
  act([&a, l] {
    a.addLimit(l);
    return QString();
  });
}

void ScriptApi::mark(const QString& given) {
  const SequenceActions& a = runner_.actions_;
  SequenceRunner& r = runner_;
  const QString text = runner_.bounded(given);
  act([&a, &r, text] {
    a.mark(text);
    r.lastMark_ = text;
    emit r.marked(text);
    return QString();
  });
}

void ScriptApi::log(const QString& given) {
  SequenceRunner& r = runner_;
  const QString text = runner_.bounded(given);
  act([&r, text] {
    emit r.logged(text);
    return QString();
  });
}

// ------------------------------------------------------------ the runner

SequenceRunner::SequenceRunner(monitor::LineMonitor& monitor, SequenceActions actions, QObject* parent)
    : QObject(parent), monitor_(monitor), actions_(std::move(actions)) {
  // Called on the line thread (received frames, a trip) or the writer's:
  // the readings are taken here, the run's end is handed to the window's thread.
  listener_ = monitor_.addListener([this](const monitor::Sample& s) {
    if (!running_) return;
    const auto endRun = [this](RunEnd why) {
      QMetaObject::invokeMethod(this, [this, why] { stop(why); }, Qt::QueuedConnection);
    };
    if (s.direction == monitor::Direction::Event) {
      if (std::strcmp(s.quantity, "safety_trip") == 0) endRun(RunEnd::SafetyTrip);
      else if (std::strcmp(s.quantity, "port_lost") == 0) endRun(RunEnd::PortLost);
      return;
    }
    if (s.direction == monitor::Direction::Tx) {
      // The link switched off by anyone but the script itself ends the run.
      if (s.letter == wire::LinkSwitch && s.hasValue && s.value == 0 && !ownLinkOff_) endRun(RunEnd::LinkCut);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (s.hasValue) readings_[s.quantity] = {s.value, s.timeUs};
      if (s.letter == wire::SectorPeriod && s.hasValue)
        readings_["speed"] = {wire::speedKmh(actions_.wheelDiameter(), s.raw), s.timeUs};
      ++frames_;
    }
    frameArrived_.notify_all();
  });
}

SequenceRunner::~SequenceRunner() {
  monitor_.removeListener(listener_);
  if (thread_) {
    stopping_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (engine_) engine_->setInterrupted(true);
    }
    frameArrived_.notify_all();
    thread_->wait();
  }
}

qint64 SequenceRunner::elapsedMs() const {
  return running_ ? (monitor::LineMonitor::nowUs() - startUs_) / 1000 : 0;
}

bool SequenceRunner::start(const QString& file, QString* why) {
  if (running_) {
    if (why) *why = QStringLiteral("a sequence is already running");
    return false;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    if (why) *why = f.errorString();
    return false;
  }
  const QString source = QString::fromUtf8(f.readAll());
  if (thread_) thread_->wait();
  file_ = file;
  running_ = true;
  stopping_ = false;
  end_ = RunEnd::Finished;
  errorLine_ = 0;
  errorMessage_.clear();
  lastMark_.clear();
  textCutSaid_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_.clear();
  }
  startUs_ = monitor::LineMonitor::nowUs();
  thread_.reset(QThread::create([this, source] { runScript(source); }));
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engine_) engine_->setInterrupted(true);
  }
  frameArrived_.notify_all();
}

QString SequenceRunner::onUiThread(const std::function<QString()>& action) {
  if (stopping_) return QStringLiteral("stopped");
  auto done = std::make_shared<std::promise<QString>>();
  std::future<QString> result = done->get_future();
  QMetaObject::invokeMethod(
      this,
      [this, action, done] {
        // Nothing more reaches the controls once the run is being stopped.
        done->set_value(stopping_ ? QStringLiteral("stopped") : action());
      },
      Qt::QueuedConnection);
  if (wakeUiThread) wakeUiThread();
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (stopping_) return QStringLiteral("stopped");
  return result.get();
}

bool SequenceRunner::sleepUntil(std::int64_t untilUs, bool onFrame) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t seen = frames_;
  while (!stopping_) {
    const std::int64_t now = monitor::LineMonitor::nowUs();
    if (now >= untilUs) return true;
    if (onFrame && frames_ != seen) return true;
    frameArrived_.wait_for(lock, std::chrono::microseconds(std::min(untilUs - now, kLookUs)));
  }
  return false;
}

SequenceRunner::Reading SequenceRunner::reading(const QString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = readings_.find(name.toStdString());
  return it == readings_.end() ? Reading{} : it->second;
}

void SequenceRunner::runScript(const QString& source) {
  last_gasp::prepareThisThread();  // a script's deep recursion still lets the crash handler run
  QJSEngine engine;
  engine.installExtensions(QJSEngine::ConsoleExtension);
  ScriptApi api(*this, engine);
  QJSEngine::setObjectOwnership(&api, QJSEngine::CppOwnership);
  const QJSValue wrapper = engine.newQObject(&api);
  for (const char* name : kFunctions)
    engine.globalObject().setProperty(QString::fromLatin1(name), wrapper.property(QString::fromLatin1(name)));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = &engine;
    if (stopping_) engine.setInterrupted(true);
  }
  const QJSValue result = engine.evaluate(source, QFileInfo(file_).fileName(), 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = nullptr;
  }
  if (result.isError() && !stopping_) {
    end_ = RunEnd::ScriptError;
    errorLine_ = result.property(QStringLiteral("lineNumber")).toInt();
    errorMessage_ = result.property(QStringLiteral("message")).toString();
  }
}

void SequenceRunner::wrapUp() {
  if (!running_) return;
  thread_->wait();
  stopping_ = true;  // nothing queued by the script acts any more
  running_ = false;
  actions_.clearLimits();
  if (actions_.linkOn()) actions_.stopLink();
  emit finished(end_);
}

}  // namespace sequences
