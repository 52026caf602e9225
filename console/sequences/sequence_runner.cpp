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

namespace {
// The run's id and what it tests, as its first row's note goes on.
std::string identityNote(const RunIdentity& id, const std::string& runId) {
  std::string n = ";run=" + runId;
  if (id.attempt > 0) n += ";attempt=" + std::to_string(id.attempt);
  for (const auto& [key, value] : {std::pair{"serial", &id.serial}, std::pair{"part", &id.part},
                                   std::pair{"firmware", &id.firmware}, std::pair{"operator", &id.operatorName}})
    if (!value->empty()) n += std::string(";") + key + "=" + results::noteText(*value);
  return n;
}

std::string joinLimits(const std::vector<std::string>& limits) {
  std::string out;
  for (const std::string& l : limits) out += (out.empty() ? "" : ",") + l;
  return out;
}
}  // namespace

std::vector<std::string> SequenceRunner::limitsOfRun() const {
  std::lock_guard<std::mutex> lock(resultsMutex_);
  return runLimits_;
}

QString SequenceRunner::endDescription() const {
  if (end_ != RunEnd::ScriptError) return endText(end_);
  return errorLine_ > 0 ? QStringLiteral("erreur ligne %1 : %2").arg(errorLine_).arg(errorMessage_)
                        : QStringLiteral("erreur : %1").arg(errorMessage_);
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
  const SequenceActions& a = actions_;
  const QString op = q.value("op").toString();
  const double nan = std::nan("");
  // A number, or the worker's word for one JSON cannot carry ("inf", "-inf", "nan").
  const auto number = [&q, nan](const char* key, double absent = std::nan("")) {
    const QJsonValue v = q.value(QLatin1String(key));
    if (v.isString()) {
      const QString w = v.toString();
      return w == QLatin1String("inf") ? HUGE_VAL : w == QLatin1String("-inf") ? -HUGE_VAL : nan;
    }
    return v.isUndefined() ? absent : v.toDouble(nan);
  };
  const auto error = [](const QString& text) { return QJsonObject{{"error", text}}; };
  if (op == QLatin1String("link")) {
    const bool on = q.value("on").toBool();
    // The switch-off frame the script's own click writes (the writer sends
    // it a moment later) is not a cut by someone else.
    const QJsonObject r = act([this, &a, on] {
      if (!on && a.linkOn()) ++ownLinkOffs_;
      return a.link(on);
    });
    return r;
  }
  if (op == QLatin1String("mode")) {
    const QString name = q.value("name").toString();
    return act([&a, name] { return a.mode(name); });
  }
  if (op == QLatin1String("voltage")) {
    const double v = number("v");
    if (!(v >= a.ranges.voltageLow && v <= a.ranges.voltageHigh))
      return error(QStringLiteral("voltage(%1): the setpoint goes from %2 to %3 V")
                       .arg(v)
                       .arg(a.ranges.voltageLow)
                       .arg(a.ranges.voltageHigh));
    return act([&a, v] { return a.voltage(v); });
  }
  if (op == QLatin1String("ramp")) {
    const double v = number("v"), seconds = number("seconds");
    if (!(v >= a.ranges.voltageLow && v <= a.ranges.voltageHigh) || !validSeconds(seconds))
      return error(QStringLiteral("ramp(%1, %2): the setpoint goes from %3 to %4 V, over a time from 0 s to a day")
                       .arg(v)
                       .arg(seconds)
                       .arg(a.ranges.voltageLow)
                       .arg(a.ranges.voltageHigh));
    return ramp(v, seconds);
  }
  if (op == QLatin1String("advance")) {
    const double deg = number("deg");
    if (!(deg >= a.ranges.advanceLow && deg <= a.ranges.advanceHigh))
      return error(QStringLiteral("advance(%1): the phase advance goes from %2 to %3 degrees")
                       .arg(deg)
                       .arg(a.ranges.advanceLow)
                       .arg(a.ranges.advanceHigh));
    return act([&a, deg] { return a.advance(deg); });
  }
  if (op == QLatin1String("wait") || op == QLatin1String("waitUntil")) {
    const double seconds = number("seconds");
    if (!validSeconds(seconds))
      return error(op == QLatin1String("wait") ? QStringLiteral("wait(%1): a time from 0 s to a day").arg(seconds)
                                               : QStringLiteral("waitUntil(fn, %1): a time from 0 s to a day").arg(seconds));
    const std::int64_t until = monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(seconds * 1e6);
    if (op == QLatin1String("waitUntil")) return {{"ok", true}, {"untilUs", static_cast<qint64>(until)}};
    return sleepUntil(until, false) ? QJsonObject{{"ok", true}} : QJsonObject{{"stopped", true}};
  }
  if (op == QLatin1String("waitFrame")) {
    const std::int64_t until = q.value("untilUs").toInteger();
    return sleepUntil(until, true) ? QJsonObject{{"ok", true}} : QJsonObject{{"stopped", true}};
  }
  if (op == QLatin1String("value") || op == QLatin1String("age")) {
    const Reading r = reading(q.value("name").toString());
    if (r.timeUs < 0) return {{"ok", true}, {"has", false}};
    return {{"ok", true},
            {"has", true},
            {"value", r.value},
            {"ageMs", (monitor::LineMonitor::nowUs() - r.timeUs) / 1000.0}};
  }
  if (op == QLatin1String("limit")) {
    const QString name = q.value("name").toString();
    safety::Limit l;
    l.quantity = name.toStdString();
    if (q.contains("low")) l.low = number("low");
    if (q.contains("high")) l.high = number("high");
    std::string why;
    if (!safety::parseLimit(safety::limitSpec(l), &why))
      return error(QStringLiteral("limit(%1): %2").arg(name, QString::fromStdString(why)));
    const QJsonObject r = act([&a, l] {
      a.addLimit(l);
      return QString();
    });
    if (r.contains("ok")) {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      runLimits_.push_back(safety::limitSpec(l) + " (script)");
    }
    return r;
  }
  if (op == QLatin1String("mark")) {
    const QString text = bounded(q.value("text").toString());
    {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      if (const QString e = overBound(++marks_, kMaxMarks, QStringLiteral("marks")); !e.isEmpty()) return error(e);
      lastMark_ = text;
    }
    // The recording's row, from here: the monitor takes rows from any thread.
    monitor_.event(monitor::LineMonitor::eventSample(monitor::events::kMark, text.toStdString(), monitor::LineMonitor::nowUs()));
    return {{"ok", true}};
  }
  if (op == QLatin1String("measure") || op == QLatin1String("point")) {
    const bool isPoint = op == QLatin1String("point");
    const QString name = bounded(q.value(isPoint ? "label" : "name").toString());
    const double settle = isPoint ? number("settle", 1.0) : 0.0;
    const double seconds = number("seconds", isPoint ? 1.0 : nan);
    const std::string quantity = q.value("quantity").toString().toStdString();
    const std::vector<std::string>& known = results::pointQuantities();
    if (!isPoint && std::find(known.begin(), known.end(), quantity) == known.end())
      return error(QStringLiteral("measure(%1): unknown quantity '%2'").arg(name, QString::fromStdString(quantity)));
    if (!validSeconds(seconds) || !validSeconds(settle))
      return error(QStringLiteral("%1(%2): a time from 0 s to a day").arg(op, name));
    std::map<std::string, results::Accumulator> got;
    if (isPoint && !sleepUntil(monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(settle * 1e6), false))
      return {{"stopped", true}};
    const std::int64_t t0 = monitor::LineMonitor::nowUs();
    const std::int64_t t1 = t0 + static_cast<std::int64_t>(seconds * 1e6);
    // The setpoints the point stands at, as the controller was sent them.
    const SequenceActions::Sent sent = isPoint && a.sent ? a.sent() : SequenceActions::Sent{};
    if (!collect(isPoint ? known : std::vector<std::string>{quantity}, t0, t1, got)) return {{"stopped", true}};
    const double s0 = (t0 - startUs_) / 1e6, s1 = (t1 - startUs_) / 1e6;
    if (isPoint) {
      results::Point p;
      p.label = name.toStdString();
      p.mode = sent.mode;
      p.voltageSet = sent.volts;
      p.advanceSet = sent.degrees;
      p.t0 = s0;
      p.t1 = s1;
      QJsonObject values;
      for (const std::string& qn : known) {
        const results::Stats st = got[qn].stats(s0, s1);
        p.values.push_back({qn, st.mean, st.std, st.n});
        values[QString::fromStdString(qn)] = st.n ? QJsonValue(st.mean) : QJsonValue();
      }
      {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        if (const QString e = overBound(points_.size() + 1, kMaxPoints, QStringLiteral("points")); !e.isEmpty())
          return error(e);
        points_.push_back(p);
      }
      recordResult(monitor::events::kPoint, sent.volts.value_or(NAN), results::pointNote(p));
      return {{"ok", true}, {"values", values}};
    }
    std::optional<double> low, high;
    if (q.contains("low") && !q.value("low").isNull()) low = number("low");
    if (q.contains("high") && !q.value("high").isNull()) high = number("high");
    return check(results::measurement(name.toStdString(), quantity, wire::shownUnit(quantity),
                                      got[quantity].stats(s0, s1), low, high));
  }
  if (op == QLatin1String("expect")) {
    const QString name = bounded(q.value("name").toString());
    results::Accumulator one;
    const double value = number("value");
    one.add(value);
    const double now = (monitor::LineMonitor::nowUs() - startUs_) / 1e6;
    std::optional<double> low, high;
    if (q.contains("low") && !q.value("low").isNull()) low = number("low");
    if (q.contains("high") && !q.value("high").isNull()) high = number("high");
    if (!low && !high) return error(QStringLiteral("expect(%1): give a low or a high bound").arg(name));
    return check(results::measurement(name.toStdString(), "", "", one.stats(now, now), low, high));
  }
  if (op == QLatin1String("script")) {
    // The worker has read the script (the console never reads it: a FIFO or
    // a device would hold it up): the recording says which script runs, and
    // which version; this row is the run's time 0 for the measurements.
    scriptSha256_ = q.value("sha256").toString().left(64);
    // The limits in force as it starts, with where they came from.
    std::vector<std::string> inForce;
    const QJsonObject got = act([&a, &inForce] {
      if (a.limitsInForce) inForce = a.limitsInForce();
      return QString();
    });
    if (!got.contains("ok")) return got;
    {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      runLimits_ = inForce;
    }
    startUs_ = monitor::LineMonitor::nowUs();
    monitor_.event(monitor::LineMonitor::eventSample(
        monitor::events::kSequenceStart,
        "script=" + QFileInfo(file_).fileName().toStdString() + ";sha256=" + scriptSha256_.toStdString() +
            ";bench=" + results::noteText(identity().bench) + ";limits=" + results::noteText(joinLimits(inForce)) +
            identityNote(identity(), runId()),
        startUs_));
    return {{"ok", true}};
  }
  if (op == QLatin1String("unit")) {
    const RunIdentity id = identity();
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    return {{"ok", true},
            {"serial", text(id.serial)},
            {"part", text(id.part)},
            {"firmware", text(id.firmware)},
            {"operator", text(id.operatorName)},
            {"bench", text(id.bench)},
            {"run", text(runId())},
            {"attempt", id.attempt > 0 ? QJsonValue(id.attempt) : QJsonValue()}};
  }
  if (op == QLatin1String("firmware")) {
    const QString version = q.value("version").toString();
    if (version.isEmpty() || version.size() > kMaxFirmwareChars ||
        std::any_of(version.begin(), version.end(), [](QChar c) { return !c.isPrint(); }))
      return error(QStringLiteral("firmware(%1): a version is 1 to %2 printable characters")
                       .arg(bounded(version).left(80))
                       .arg(kMaxFirmwareChars));
    std::lock_guard<std::mutex> lock(resultsMutex_);
    identity_.firmware = version.toStdString();
    return {{"ok", true}};
  }
  if (op == QLatin1String("stopOnFail")) {
    stopOnFail_ = q.value("on").toBool();
    return {{"ok", true}};
  }
  if (op == QLatin1String("log")) {
    const QString text = bounded(q.value("text").toString());
    {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      if (const QString e = overBound(++logLines_, kMaxLogLines, QStringLiteral("log lines")); !e.isEmpty())
        return error(e);
      if (static_cast<std::size_t>(pendingLog_.size()) >= kMaxPendingLog) {
        pendingLog_.removeFirst();
        ++logDropped_;
      }
      pendingLog_.append(text);
    }
    if (onLogLine) onLogLine(text);
    return {{"ok", true}};
  }
  return error(QStringLiteral("unknown request %1").arg(op));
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
    std::mutex mutex;
    std::condition_variable done;
    std::optional<QString> result;  // under mutex
    std::atomic<int> state{0};      // 0 queued, 1 started, 2 given up
  };
  auto call = std::make_shared<Call>();
  realtime::post(
      this,
      [this, action, call] {
        int queued = 0;
        if (!call->state.compare_exchange_strong(queued, 1)) return;
        // Nothing more reaches the controls once the run is being stopped.
        QString r = stopping_ ? QStringLiteral("stopped") : action();
        {
          std::lock_guard<std::mutex> lock(call->mutex);
          call->result = std::move(r);
        }
        call->done.notify_all();
      });
  if (wakeUiThread) wakeUiThread();
  std::unique_lock<std::mutex> lock(call->mutex);
  while (!call->done.wait_for(lock, std::chrono::milliseconds(10), [&call] { return call->result.has_value(); })) {
    if (stopping_ || !workerAlive()) {
      int queued = 0;
      if (call->state.compare_exchange_strong(queued, 2)) return QStringLiteral("stopped");
      // Under way on the window's thread: it ends soon, and the host with it.
      call->done.wait(lock, [&call] { return call->result.has_value(); });
      return QStringLiteral("stopped");
    }
  }
  return *call->result;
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
QString signalText(int sig) {
  return QStringLiteral("le script s'est arr\u00eat\u00e9 : signal %1%2")
      .arg(sig)
      .arg(sig == SIGKILL ? QStringLiteral(" (m\u00e9moire ou temps)") : QString());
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
