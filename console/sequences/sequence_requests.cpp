// The requests a script's worker makes, each answered by a handler of its
// own: {"ok":true,...}, {"error":…} (thrown into the script) or
// {"stopped":true}. The table that picks the handler is SequenceRunner::answer.
#include "sequence_runner.h"
#include "event_kinds.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>

#include "link_frame.h"
#include "quantities.h"

namespace sequences {

namespace {
// The run's id and what it tests, as its first row's note goes on.
std::string identityNote(const RunIdentity& id, const std::string& runId) {
  // Starts with a semicolon because onScript appends this to a note that already has fields. A run
  // with attempt 2 and serial A7 adds the run id, then ";attempt=2", then the serial.
  std::string n = ";run=" + runId;
  // An attempt of 0 or less counts as not given and leaves no field, as an empty serial, part,
  // firmware or operator does below.
  if (id.attempt > 0) n += ";attempt=" + std::to_string(id.attempt);
  for (const auto& [key, value] : {std::pair{"serial", &id.serial}, std::pair{"part", &id.part},
                                   std::pair{"firmware", &id.firmware}, std::pair{"operator", &id.operatorName}})
    if (!value->empty()) n += std::string(";") + key + "=" + results::noteText(*value);
  return n;
}
}  // namespace

// Yields NaN for anything that is neither a number nor one of the worker's words. Range checks
// built on >= and <= are false for NaN, so the handlers refuse it without a test of its own.
double SequenceRunner::Request::number(const char* key, double absent) const {
  // A number, or the worker's word for one JSON cannot carry ("inf", "-inf", "nan").
  const double nan = std::nan("");
  const QJsonValue v = q.value(QLatin1String(key));
  if (v.isString()) {
    const QString w = v.toString();
    return w == QLatin1String("inf") ? HUGE_VAL : w == QLatin1String("-inf") ? -HUGE_VAL : nan;
  }
  return v.isUndefined() ? absent : v.toDouble(nan);
}

QJsonObject SequenceRunner::Request::error(const QString& text) { return QJsonObject{{"error", text}}; }

QJsonObject SequenceRunner::onLink(const Request& req) {
  const QJsonObject& q = req.q;
  const SequenceActions& a = actions_;
  // A request without "on", or with one that is not a boolean, reads as false and so switches the
  // link off.
  const bool on = q.value("on").toBool();
  // The switch-off frame the script's own click writes (the writer sends
  // it a moment later) is not a cut by someone else.
  const QJsonObject r = act([this, &a, on] {
    // Counted before the link is told, because the monitor's listener may see the frame on another
    // thread before link() returns. It uses up one count per switch-off frame and ends the run as
    // LinkCut when none is left. With the link already off nothing is counted: a spare count would
    // hide a later cut by someone else.
    if (!on && a.linkOn()) ++ownLinkOffs_;
    return a.link(on);
  });
  return r;
}

QJsonObject SequenceRunner::onMode(const Request& req) {
  const QJsonObject& q = req.q;
  const SequenceActions& a = actions_;
  const QString name = q.value("name").toString();
  // The name is not checked here: the action returns an error text for act() to pass on, or an
  // empty string when it is done.
  return act([&a, name] { return a.mode(name); });
}

namespace {

// Within the control's range; a value that is not a number is not.
bool inRange(double v, double low, double high) { return v >= low && v <= high; }

// "voltage(40): the setpoint goes from 0 to 36 V"
QString rangeText(const QString& call, const char* what, double low, double high, const char* unit) {
  // The first arg() fills %1 and %2 together; each later one fills the lowest marker left, so low,
  // high and unit must stay in this order.
  return QStringLiteral("%1: %2 goes from %3 to %4 %5")
      .arg(call, QLatin1String(what))
      .arg(low)
      .arg(high)
      .arg(QLatin1String(unit));
}

}  // namespace

QJsonObject SequenceRunner::onVoltage(const Request& req) {
  const SequenceActions& a = actions_;
  const double v = req.number("v");
  // Checked before anything is queued to the window's thread, so a refused setpoint never reaches
  // the controls.
  if (!inRange(v, a.ranges.voltageLow, a.ranges.voltageHigh))
    return Request::error(rangeText(QStringLiteral("voltage(%1)").arg(v), "the setpoint", a.ranges.voltageLow,
                                    a.ranges.voltageHigh, "V"));
  return act([&a, v] { return a.voltage(v); });
}

QJsonObject SequenceRunner::onRamp(const Request& req) {
  const SequenceActions& a = actions_;
  const double v = req.number("v"), seconds = req.number("seconds");
  // A bad target and a bad duration share one message, which names both ranges.
  if (!inRange(v, a.ranges.voltageLow, a.ranges.voltageHigh) || !validSeconds(seconds))
    return Request::error(rangeText(QStringLiteral("ramp(%1, %2)").arg(v).arg(seconds), "the setpoint",
                                    a.ranges.voltageLow, a.ranges.voltageHigh, "V") +
                          QStringLiteral(", over a time from 0 s to a day"));
  // Holds this thread until the last step. Two seconds make 98 steps at 49 a second; 0 s makes a
  // single step straight to v.
  return ramp(v, seconds);
}

QJsonObject SequenceRunner::onAdvance(const Request& req) {
  const SequenceActions& a = actions_;
  const double deg = req.number("deg");
  if (!inRange(deg, a.ranges.advanceLow, a.ranges.advanceHigh))
    return Request::error(rangeText(QStringLiteral("advance(%1)").arg(deg), "the phase advance", a.ranges.advanceLow,
                                    a.ranges.advanceHigh, "degrees"));
  return act([&a, deg] { return a.advance(deg); });
}

QJsonObject SequenceRunner::onWait(const Request& req) {
  const QString& op = req.op;
  const double seconds = req.number("seconds");
  if (!validSeconds(seconds))
    return Request::error(op == QLatin1String("wait") ? QStringLiteral("wait(%1): a time from 0 s to a day").arg(seconds)
                                             : QStringLiteral("waitUntil(fn, %1): a time from 0 s to a day").arg(seconds));
  // The deadline is on the monitor's clock, in microseconds: 1.5 s adds 1,500,000.
  const std::int64_t until = monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(seconds * 1e6);
  // waitUntil does not sleep here. The worker gets the deadline back and hands it in with its
  // waitFrame requests, so the time allowed is not restarted by each of them.
  if (op == QLatin1String("waitUntil")) return {{"ok", true}, {"untilUs", static_cast<qint64>(until)}};
  return sleepUntil(until, false) ? QJsonObject{{"ok", true}} : QJsonObject{{"stopped", true}};
}

QJsonObject SequenceRunner::onWaitFrame(const Request& req) {
  const QJsonObject& q = req.q;
  const std::int64_t until = q.value("untilUs").toInteger();
  // Answers ok both for a new frame and for a deadline reached, without saying which. Frames are
  // counted from the moment sleepUntil is entered; one that came before the request does not wake
  // it.
  return sleepUntil(until, true) ? QJsonObject{{"ok", true}} : QJsonObject{{"stopped", true}};
}

QJsonObject SequenceRunner::onValue(const Request& req) {
  const QJsonObject& q = req.q;
  const Reading r = reading(q.value("name").toString());
  // A negative time marks a quantity with no reading. start() clears the readings, so nothing is
  // carried over from the previous run.
  if (r.timeUs < 0) return {{"ok", true}, {"has", false}};
  return {{"ok", true},
          {"has", true},
          {"value", r.value},
          {"ageMs", (monitor::LineMonitor::nowUs() - r.timeUs) / 1000.0}};
}

QJsonObject SequenceRunner::onLimit(const Request& req) {
  const QJsonObject& q = req.q;
  const SequenceActions& a = actions_;
  const QString name = q.value("name").toString();
  safety::Limit l;
  l.quantity = name.toStdString();
  // A bound is set when its key is present; otherwise the limit keeps its default for that side.
  if (q.contains("low")) l.low = req.number("low");
  if (q.contains("high")) l.high = req.number("high");
  std::string why;
  // The limit is written out as text and parsed back, so a script's limit must pass the same
  // parser as the textual form, and the parser's reason goes back to the script.
  if (!safety::parseLimit(safety::limitSpec(l), &why))
    return Request::error(QStringLiteral("limit(%1): %2").arg(name, QString::fromStdString(why)));
  const QJsonObject r = act([&a, l] {
    a.addLimit(l);
    return QString();
  });
  // Noted once the window's thread has taken the limit, so the list written in the end row leaves
  // out a limit refused or overtaken by a stop.
  if (r.contains("ok")) {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    runLimits_.push_back(safety::limitSpec(l) + " (script)");
  }
  return r;
}

QJsonObject SequenceRunner::onMark(const Request& req) {
  const QJsonObject& q = req.q;
  const QString text = bounded(q.value("text").toString());
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    // The count goes up first, so mark number kMaxMarks is accepted and the next one ends the run.
    // overBound() also sets overBoundError_, on which host() leaves its loop without writing this
    // answer.
    if (const QString e = overBound(++marks_, kMaxMarks, QStringLiteral("marks")); !e.isEmpty()) return Request::error(e);
    lastMark_ = text;
  }
  // The recording's row, from here: the monitor takes rows from any thread.
  monitor_.event(monitor::LineMonitor::eventSample(monitor::events::kMark, text.toStdString(), monitor::LineMonitor::nowUs()));
  return {{"ok", true}};
}

QJsonObject SequenceRunner::onMeasure(const Request& req) {
  const QJsonObject& q = req.q;
  const QString& op = req.op;
  const SequenceActions& a = actions_;
  const double nan = std::nan("");
  const bool isPoint = op == QLatin1String("point");
  const QString name = bounded(q.value(isPoint ? "label" : "name").toString());
  const double settle = isPoint ? req.number("settle", 1.0) : 0.0;
  // A point lasts 1 s unless told otherwise. A measure has no default: a missing duration becomes
  // NaN and is refused below.
  const double seconds = req.number("seconds", isPoint ? 1.0 : nan);
  const std::string quantity = q.value("quantity").toString().toStdString();
  const std::vector<std::string>& known = results::pointQuantities();
  if (!isPoint && std::find(known.begin(), known.end(), quantity) == known.end())
    return Request::error(QStringLiteral("measure(%1): unknown quantity '%2'").arg(name, QString::fromStdString(quantity)));
  if (!validSeconds(seconds) || !validSeconds(settle))
    return Request::error(QStringLiteral("%1(%2): a time from 0 s to a day").arg(op, name));
  std::map<std::string, results::Accumulator> got;
  // The settling time passes before t0 is taken, which keeps its frames out of the statistics.
  if (isPoint && !sleepUntil(monitor::LineMonitor::nowUs() + static_cast<std::int64_t>(settle * 1e6), false))
    return {{"stopped", true}};
  const std::int64_t t0 = monitor::LineMonitor::nowUs();
  const std::int64_t t1 = t0 + static_cast<std::int64_t>(seconds * 1e6);
  // The setpoints the point stands at, as the controller was sent them.
  const SequenceActions::Sent sent = isPoint && a.sent ? a.sent() : SequenceActions::Sent{};
  // Blocks until t1 and a short grace. The listener fills got meanwhile, counting frames from t0
  // up to but not including t1; collect() detaches it under the lock before returning, so a local
  // map is enough.
  if (!collect(isPoint ? known : std::vector<std::string>{quantity}, t0, t1, got)) return {{"stopped", true}};
  // Seconds since the start row, the time base of the recorded results: t0 at 5,000,000 µs after
  // it gives 5.0.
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
      // A quantity with no frame in the window is sent as null, so that the script cannot take it
      // for a mean of 0.
      values[QString::fromStdString(qn)] = st.n ? QJsonValue(st.mean) : QJsonValue();
    }
    {
      std::lock_guard<std::mutex> lock(resultsMutex_);
      if (const QString e = overBound(points_.size() + 1, kMaxPoints, QStringLiteral("points")); !e.isEmpty())
        return Request::error(e);
      points_.push_back(p);
    }
    // Without a voltage setpoint the value is NaN, and recordResult() then writes the row with no
    // value. The lock is already released here.
    recordResult(monitor::events::kPoint, sent.volts.value_or(NAN), results::pointNote(p));
    return {{"ok", true}, {"values", values}};
  }
  std::optional<double> low, high;
  // A null bound counts as none. With neither bound the result is a plain measurement, and its
  // "pass" is null.
  if (q.contains("low") && !q.value("low").isNull()) low = req.number("low");
  if (q.contains("high") && !q.value("high").isNull()) high = req.number("high");
  return check(results::measurement(name.toStdString(), quantity, wire::shownUnit(quantity),
                                    got[quantity].stats(s0, s1), low, high));
}

QJsonObject SequenceRunner::onExpect(const Request& req) {
  const QJsonObject& q = req.q;
  const QString name = bounded(q.value("name").toString());
  results::Accumulator one;
  const double value = req.number("value");
  // The single value goes through an accumulator so that check() can treat it like a measurement,
  // with n = 1 and a window of no length.
  one.add(value);
  const double now = (monitor::LineMonitor::nowUs() - startUs_) / 1e6;
  std::optional<double> low, high;
  if (q.contains("low") && !q.value("low").isNull()) low = req.number("low");
  if (q.contains("high") && !q.value("high").isNull()) high = req.number("high");
  if (!low && !high) return Request::error(QStringLiteral("expect(%1): give a low or a high bound").arg(name));
  return check(results::measurement(name.toStdString(), "", "", one.stats(now, now), low, high));
}

QJsonObject SequenceRunner::onScript(const Request& req) {
  const QJsonObject& q = req.q;
  const SequenceActions& a = actions_;
  // The worker has read the script (the console never reads it: a FIFO or
  // a device would hold it up): the recording says which script runs, and
  // which version; this row is the run's time 0 for the measurements.
  scriptSha256_ = q.value("sha256").toString().left(64);
  // The limits in force as it starts, with where they came from.
  std::vector<std::string> inForce;
  // Read on the window's thread. Filling a local by reference works because act() does not return
  // while a started action is still running.
  const QJsonObject got = act([&a, &inForce] {
    if (a.limitsInForce) inForce = a.limitsInForce();
    return QString();
  });
  // A run stopped this early gets no start row.
  if (!got.contains("ok")) return got;
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    // Replaces the list, so it has to come before the script's own limits, which onLimit appends.
    runLimits_ = inForce;
  }
  // start() had set this when it launched the worker. Moving it here leaves the worker's loading
  // time out of the measurement times, and the row below carries the same instant.
  startUs_ = monitor::LineMonitor::nowUs();
  monitor_.event(monitor::LineMonitor::eventSample(
      monitor::events::kSequenceStart,
      "script=" + QFileInfo(file_).fileName().toStdString() + ";sha256=" + scriptSha256_.toStdString() +
          ";bench=" + results::noteText(identity().bench) + ";limits=" + results::noteText(joinLimits(inForce)) +
          identityNote(identity(), runId()),
      startUs_));
  return {{"ok", true}};
}

QJsonObject SequenceRunner::onUnit(const Request&) {
  // One copy taken under the lock, so the fields of the answer belong to the same identity.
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

QJsonObject SequenceRunner::onFirmware(const Request& req) {
  const QJsonObject& q = req.q;
  const QString version = q.value("version").toString();
  if (version.isEmpty() || version.size() > kMaxFirmwareChars ||
      std::any_of(version.begin(), version.end(), [](QChar c) { return !c.isPrint(); }))
    return Request::error(QStringLiteral("firmware(%1): a version is 1 to %2 printable characters")
                     .arg(bounded(version).left(80))
                     .arg(kMaxFirmwareChars));
  std::lock_guard<std::mutex> lock(resultsMutex_);
  // The start row keeps the firmware known at that time; the end row and later unit requests give
  // this one.
  identity_.firmware = version.toStdString();
  return {{"ok", true}};
}

QJsonObject SequenceRunner::onStopOnFail(const Request& req) {
  const QJsonObject& q = req.q;
  // Read by check() as each result comes in: a check that failed before this request does not stop
  // the run.
  stopOnFail_ = q.value("on").toBool();
  return {{"ok", true}};
}

QJsonObject SequenceRunner::onLog(const Request& req) {
  const QJsonObject& q = req.q;
  const QString text = bounded(q.value("text").toString());
  {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    if (const QString e = overBound(++logLines_, kMaxLogLines, QStringLiteral("log lines")); !e.isEmpty())
      return Request::error(e);
    // When nobody collects the lines, the oldest makes room for the new one, and takeLog() reports
    // how many were lost.
    if (static_cast<std::size_t>(pendingLog_.size()) >= kMaxPendingLog) {
      pendingLog_.removeFirst();
      ++logDropped_;
    }
    pendingLog_.append(text);
  }
  // Called on this thread with the lock released: a callback that calls takeLog() would otherwise
  // block on the same mutex.
  if (onLogLine) onLogLine(text);
  return {{"ok", true}};
}

}  // namespace sequences
