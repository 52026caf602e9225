/*
 * Reduces streams of values to statistics, judges them against bounds and carries the results as
 * notes, JSON, JUnit XML and CSV. Values go through an Accumulator into Stats, and measurement()
 * turns those into a verdict; a note read back is judged again there, while JSON read back keeps
 * its stored verdict. A number that does not exist is NaN in memory, "nan" in a note and null in
 * JSON, and the readers turn it back into NaN. The list from pointQuantities() sets which
 * quantities a point is read back with and in what order, and the CSV columns as well.
 */
#include "results.h"

#include <QDateTime>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "quantities.h"

namespace results {

namespace {
// Infinities are written as "nan" too, so they do not come back as infinities. to_chars ignores
// the locale: the decimal mark is a point everywhere, which the comma-separated table relies on.
// 40 characters are enough for the shortest form of a double, hence no check of the error code.
std::string number(double v) {
  if (!std::isfinite(v)) return "nan";
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
  return std::string(buf, r.ptr);
}

// The whole text must be a number: "12.5" is read, while "12.5A", " 12.5" and an empty text are
// refused. On a refusal v may already have been written ("12.5A" leaves 12.5 in it), so callers
// look at the result first.
bool parseNumber(const std::string& s, double& v) {
  if (s == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Escapes the characters that structure a note: `;` between fields, `=` after a key, `/` inside a
// point's value, and line ends. `%` has to be escaped as well, or a text that really contains
// "%3D" would come back as "="; it is written "%253D" instead. Other bytes, UTF-8 included, pass
// unchanged.
std::string encode(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == ';' || c == '=' || c == '%' || c == '/' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes encode(). A `%` that two hexadecimal digits do not follow stays as it is, so "50%" and
// "%zz" come back unchanged rather than failing.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      const auto r = std::from_chars(s.data() + i + 1, s.data() + std::min(s.size(), i + 3), v, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 3) {
        out += static_cast<char>(v);
        // Skips the two digits; the loop's own step skips the `%`.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string noteText(const std::string& text) { return encode(text); }
std::string fromNoteText(const std::string& value) { return decode(value); }

// Splits at `;`, then at the first `=` of each part. Parts without `=` are dropped, and a repeated
// key keeps its last value. Decoding is left to the callers: done here, before the split, an
// escaped `;` in a name would cut its field in two.
std::map<std::string, std::string> noteFields(const std::string& note) {
  std::map<std::string, std::string> f;
  std::size_t at = 0;
  while (at <= note.size()) {
    const std::size_t end = std::min(note.find(';', at), note.size());
    const std::string part = note.substr(at, end - at);
    const std::size_t eq = part.find('=');
    if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
    // After the last part this is size + 1, which ends the loop. For an empty note the loop runs
    // once, finds no `=` and returns an empty map.
    at = end + 1;
  }
  return f;
}

namespace {
// JSON has no NaN or infinity, so such a number becomes null; num() reads it back as NaN.
QJsonValue json(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); }
QJsonValue json(const std::optional<double>& v) { return v ? json(*v) : QJsonValue(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// An open side stays blank: "0..20 A", "..20 A" or "5.. A".
std::string bounds(const Measurement& m) {
  return (m.low ? number(*m.low) : std::string()) + ".." + (m.high ? number(*m.high) : std::string()) +
         (m.unit.empty() ? "" : " " + m.unit);
}
}  // namespace

// Welford's update: no values are kept, and the sum of squared distances stays accurate when the
// mean is large beside the spread. For 2 then 4: the mean goes 2, 3 and m2_ goes 0, 2, as the
// second step adds (4 - 2) * (4 - 3). Values that are not finite are skipped and not counted,
// since a single NaN would spoil the mean for good.
void Accumulator::add(double v) {
  if (!std::isfinite(v)) return;
  ++n_;
  // The first value sets both extremes. Compared with their initial 0 instead, a series of
  // positive values would report a minimum of 0.
  if (n_ == 1) {
    min_ = max_ = v;
  } else {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
  }
  // d is the distance to the old mean, and the line after next uses the new one; m2_ needs both,
  // so these three lines keep their order.
  const double d = v - mean_;
  mean_ += d / static_cast<double>(n_);
  m2_ += d * (v - mean_);
}

// With no values, only the window and the zero count are set and the statistics stay NaN. The
// deviation divides by n - 1: for 2 and 4, sqrt(2 / 1) is about 1.414.
Stats Accumulator::stats(double t0, double t1) const {
  Stats s;
  s.n = n_;
  s.t0 = t0;
  s.t1 = t1;
  if (n_ == 0) return s;
  s.mean = mean_;
  s.min = min_;
  s.max = max_;
  // One value has no sample deviation (pandas gives NaN; the record null).
  s.std = n_ > 1 ? std::sqrt(m2_ / static_cast<double>(n_ - 1)) : std::numeric_limits<double>::quiet_NaN();
  return s;
}

// Without a bound the result is not a check and `pass` keeps its default, true; readers must look
// at `checked` before giving `pass` a meaning.
Measurement measurement(const std::string& name, const std::string& quantity, const std::string& unit,
                        const Stats& s, std::optional<double> low, std::optional<double> high) {
  Measurement m;
  m.name = name;
  m.quantity = quantity;
  m.unit = unit;
  m.stats = s;
  m.low = low;
  m.high = high;
  m.checked = low.has_value() || high.has_value();
  if (!m.checked) return m;
  // Needed before the comparison so that the reason says there was no value, instead of quoting a
  // mean of "nan".
  if (s.n == 0 || !std::isfinite(s.mean)) {
    m.pass = false;
    m.why = "aucune valeur";
    return m;
  }
  // The full mean is compared; rounding to three decimals is for the message only. With bounds 0
  // and 20, a mean of 20 passes and 27.3 gives "mean 27.3 A outside 0..20 A".
  m.pass = (!low || s.mean >= *low) && (!high || s.mean <= *high);
  if (!m.pass) m.why = "mean " + number(std::round(s.mean * 1000) / 1000) + (unit.empty() ? "" : " " + unit) + " outside " + bounds(m);
  return m;
}

const std::vector<std::string>& pointQuantities() { return wire::measuredQuantities(); }

std::string outcomeWord(const std::string& name) {
  if (name == "passed") return "r\u00e9ussi";
  if (name == "failed") return "\u00e9chou\u00e9";
  if (name == "aborted") return "interrompu";
  if (name == "error") return "erreur";
  return name;
}

std::string localTimeText(const std::string& utc, bool withOffset) {
  const QDateTime t = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
  if (!t.isValid()) return utc;
  const QDateTime local = t.toLocalTime();
  QString text = local.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  if (withOffset) {
    // The sign is taken from the total and the parts from its absolute value. For -210 minutes
    // this gives "UTC-03:30"; dividing the signed number would put a minus in both parts, and
    // would lose it from the hours for an offset under one hour.
    const int minutes = local.offsetFromUtc() / 60;
    text += QStringLiteral(" (UTC%1%2:%3)")
                .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
                .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'));
  }
  return text.toStdString();
}

// These names are also what the JSON record stores and what recordFromJson() compares with, so
// changing one makes records already written unreadable.
const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Passed: return "passed";
    case Outcome::Failed: return "failed";
    case Outcome::Aborted: return "aborted";
    case Outcome::Error: return "error";
  }
  return "error";
}

// safetyTrip matters for an aborted run only: it tells a trip (3) from another interruption (1). A
// run that ended in an error gives 4 either way.
int exitStatus(Outcome o, bool safetyTrip) {
  switch (o) {
    case Outcome::Passed: return 0;
    case Outcome::Failed: return 5;
    case Outcome::Error: return 4;
    case Outcome::Aborted: return safetyTrip ? 3 : 1;
  }
  return 1;
}

// Names and units go through encode(), numbers do not need it. The bounds are left out when not
// given, and `pass` when there was no check, so their absence has a meaning for the reader. The
// reason of a failure is not written, as it can be rebuilt from the other fields.
std::string measurementNote(const Measurement& m) {
  const Stats& s = m.stats;
  std::string n = "name=" + encode(m.name) + ";q=" + encode(m.quantity) + ";u=" + encode(m.unit) +
                  ";n=" + std::to_string(s.n) + ";mean=" + number(s.mean) + ";min=" + number(s.min) +
                  ";max=" + number(s.max) + ";std=" + number(s.std) + ";t0=" + number(s.t0) + ";t1=" + number(s.t1);
  if (m.low) n += ";low=" + number(*m.low);
  if (m.high) n += ";high=" + number(*m.high);
  if (m.checked) n += std::string(";pass=") + (m.pass ? "1" : "0");
  return n;
}

// A name, a count and a mean are required. Another statistic may be missing and then keeps its
// default from Stats, but one that is present and does not parse rejects the whole note.
std::optional<Measurement> measurementFromNote(const std::string& note) {
  const auto f = noteFields(note);
  if (!f.count("name") || !f.count("n") || !f.count("mean")) return std::nullopt;
  Stats s;
  double n = 0;
  if (!parseNumber(f.at("n"), n) || n < 0) return std::nullopt;
  s.n = static_cast<std::uint64_t>(n);
  for (const auto& [key, to] : {std::pair{"mean", &s.mean}, std::pair{"min", &s.min}, std::pair{"max", &s.max},
                                std::pair{"std", &s.std}, std::pair{"t0", &s.t0}, std::pair{"t1", &s.t1}})
    if (f.count(key) && !parseNumber(f.at(key), *to)) return std::nullopt;
  std::optional<double> low, high;
  double v = 0;
  if (f.count("low")) {
    if (!parseNumber(f.at("low"), v)) return std::nullopt;
    low = v;
  }
  if (f.count("high")) {
    if (!parseNumber(f.at("high"), v)) return std::nullopt;
    high = v;
  }
  // The verdict is worked out again from the mean and bounds, and the note's `pass` is not read.
  // As numbers are written so that they read back the same, the comparison gives what it gave at
  // first.
  return measurement(decode(f.at("name")), f.count("q") ? decode(f.at("q")) : "", f.count("u") ? decode(f.at("u")) : "",
                     s, low, high);
}

// Quantity names serve as keys and are not encoded, so they must hold neither `;` nor `=` and must
// differ from the fixed keys such as "v" or "t0". Each value packs three numbers, as in
// "speed=12.1/0.3/240".
std::string pointNote(const Point& p) {
  // An unknown setpoint is left out.
  std::string n = "label=" + encode(p.label) + ";mode=" + encode(p.mode);
  if (p.voltageSet) n += ";v=" + number(*p.voltageSet);
  if (p.advanceSet) n += ";adv=" + number(*p.advanceSet);
  n += ";t0=" + number(p.t0) + ";t1=" + number(p.t1);
  for (const PointValue& v : p.values)
    n += ";" + v.quantity + "=" + number(v.mean) + "/" + number(v.std) + "/" + std::to_string(v.n);
  return n;
}

// Only the label is required. An absent setpoint stays unknown, which is not the same as 0.
std::optional<Point> pointFromNote(const std::string& note) {
  const auto f = noteFields(note);
  if (!f.count("label")) return std::nullopt;
  Point p;
  p.label = decode(f.at("label"));
  p.mode = f.count("mode") ? decode(f.at("mode")) : "";
  for (const auto& [key, to] : {std::pair{"v", &p.voltageSet}, std::pair{"adv", &p.advanceSet}}) {
    double v = 0;
    if (!f.count(key)) continue;
    if (!parseNumber(f.at(key), v)) return std::nullopt;
    *to = v;
  }
  for (const auto& [key, to] : {std::pair{"t0", &p.t0}, std::pair{"t1", &p.t1}})
    if (f.count(key) && !parseNumber(f.at(key), *to)) return std::nullopt;
  // Going through the known quantities rather than the note's fields puts the values in the order
  // that Point promises, and passes over keys that are not quantities.
  for (const std::string& qn : pointQuantities()) {
    if (!f.count(qn)) continue;
    const std::string& t = f.at(qn);
    // In "12.1/0.3/240" the slashes are at 4 and 8, which gives "12.1", "0.3" and "240". One slash
    // alone makes both positions equal and is refused; with more than two, the middle part still
    // holds a slash and does not parse.
    const std::size_t a = t.find('/'), b = t.rfind('/');
    PointValue v;
    v.quantity = qn;
    double n = 0;
    if (a == std::string::npos || b == a || !parseNumber(t.substr(0, a), v.mean) ||
        !parseNumber(t.substr(a + 1, b - a - 1), v.std) || !parseNumber(t.substr(b + 1), n))
      return std::nullopt;
    v.n = static_cast<std::uint64_t>(n);
    p.values.push_back(v);
  }
  return p;
}

int Record::checks() const {
  int n = 0;
  for (const Measurement& m : measurements) n += m.checked;
  return n;
}

// `checked` is tested as well because a measurement without bounds has `pass` true and would
// otherwise be counted.
int Record::checksInside() const {
  int n = 0;
  for (const Measurement& m : measurements) n += m.checked && m.pass;
  return n;
}

std::string countsText(const Record& r) {
  return std::to_string(r.checks()) + " checks (" + std::to_string(r.checksInside()) + " inside), " +
         std::to_string(r.points.size()) + " points";
}

// Does nothing when there is neither a reason nor a lost row, so it can be called after each run.
// Otherwise the outcome becomes Error whatever it was, a failed run included. Each such call adds
// its text again, so one call per run is enough.
void recordingFailed(Record& r, const std::string& why, std::uint64_t rowsLost) {
  if (why.empty() && rowsLost == 0) return;
  std::string said = "enregistrement en \u00e9chec";
  if (!why.empty()) said += " : " + why;
  if (rowsLost) said += ", " + std::to_string(rowsLost) + (rowsLost == 1 ? " ligne perdue" : " lignes perdues");
  // What the run said of its own end is kept in front: "fini" with 3 rows lost becomes "fini ;
  // enregistrement en échec, 3 lignes perdues".
  r.endText = r.endText.empty() ? said : r.endText + " ; " + said;
  r.outcome = Outcome::Error;
}

// QJsonObject sorts its keys, so the order in which they are listed here does not show in the
// output. The two check counts are derived for outside readers; recordFromJson() leaves them aside
// and they are counted again from the measurements.
QByteArray recordJson(const Record& r) {
  QJsonArray measurements;
  for (const Measurement& m : r.measurements) {
    const Stats& s = m.stats;
    QJsonObject o{{"name", q(m.name)},
                  {"quantity", m.quantity.empty() ? QJsonValue() : QJsonValue(q(m.quantity))},
                  {"unit", q(m.unit)},
                  {"mean", json(s.mean)},
                  {"min", json(s.min)},
                  {"max", json(s.max)},
                  {"std", json(s.std)},
                  {"n", static_cast<qint64>(s.n)},
                  {"t0", s.t0},
                  {"t1", s.t1},
                  {"low", json(m.low)},
                  {"high", json(m.high)},
                  {"checked", m.checked},
                  {"pass", m.checked ? QJsonValue(m.pass) : QJsonValue()}};
    if (!m.why.empty()) o["why"] = q(m.why);
    measurements.append(o);
  }
  QJsonArray points;
  for (const Point& p : r.points) {
    QJsonObject values;
    for (const PointValue& v : p.values)
      values[q(v.quantity)] = QJsonObject{{"mean", json(v.mean)}, {"std", json(v.std)}, {"n", static_cast<qint64>(v.n)},
                                          {"unit", q(wire::shownUnit(v.quantity))}};
    points.append(QJsonObject{{"label", q(p.label)},
                              {"mode", p.mode.empty() ? QJsonValue() : q(p.mode)},
                              {"voltage_set", p.voltageSet ? QJsonValue(*p.voltageSet) : QJsonValue()},
                              {"advance_set", p.advanceSet ? QJsonValue(*p.advanceSet) : QJsonValue()},
                              {"t0", p.t0},
                              {"t1", p.t1},
                              {"values", values}});
  }
  QJsonArray limits, events;
  for (const std::string& l : r.limits) limits.append(q(l));
  for (const Record::Event& e : r.events) events.append(QJsonObject{{"t", e.t}, {"kind", q(e.kind)}, {"note", q(e.note)}});
  // Makes a text that was not given null instead of "".
  const auto text = [](const std::string& s) { return s.empty() ? QJsonValue() : QJsonValue(q(s)); };
  const QJsonObject o{{"format", kRecordFormat},
                      {"run_id", text(r.runId)},
                      {"attempt", r.attempt > 0 ? QJsonValue(r.attempt) : QJsonValue()},
                      {"serial", text(r.serial)},
                      {"part", text(r.part)},
                      {"firmware", text(r.firmware)},
                      {"operator", text(r.operatorName)},
                      {"script", q(r.script)},
                      {"script_sha256", r.scriptSha256.empty() ? QJsonValue() : QJsonValue(q(r.scriptSha256))},
                      {"bench", q(r.bench)},
                      {"port", q(r.port)},
                      {"start", q(r.start)},
                      {"end", q(r.end)},
                      {"outcome", outcomeName(r.outcome)},
                      {"end_text", q(r.endText)},
                      {"trip", r.tripText.empty() ? QJsonValue() : QJsonValue(q(r.tripText))},
                      {"checks", r.checks()},
                      {"checks_inside", r.checksInside()},
                      {"measurements", measurements},
                      {"points", points},
                      {"limits", limits},
                      {"events", events}};
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace {
// These three read strictly by type and never convert: a number where a text is expected gives an
// empty text. null and a missing key both end as "not there", which is how the fields absent from
// older records are read.
std::string str(const QJsonValue& v) { return v.isString() ? v.toString().toStdString() : std::string(); }
double num(const QJsonValue& v) { return v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN(); }
std::optional<double> optNum(const QJsonValue& v) { return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt; }
}  // namespace

// Everything is read into a local record, moved into `r` at the very end, so on a failure the
// caller's record is untouched. `why` may be null. Only the format and the outcome are required;
// other fields fall back to empty, 0 or NaN.
bool recordFromJson(const QByteArray& json, Record& r, std::string* why) {
  const auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (doc.isNull()) return fail("not JSON: " + error.errorString().toStdString());
  if (!doc.isObject()) return fail("not a test record: not a JSON object");
  const QJsonObject o = doc.object();
  const QString format = o.value("format").toString();
  if (format != QLatin1String("brenvik-results/1") && format != QLatin1String(kRecordFormat))
    return fail("not a test record: format " + (format.isEmpty() ? std::string("missing") : format.toStdString()));
  Record out;
  out.runId = str(o.value("run_id"));
  out.attempt = o.value("attempt").toInt(0);
  out.serial = str(o.value("serial"));
  out.part = str(o.value("part"));
  out.firmware = str(o.value("firmware"));
  out.operatorName = str(o.value("operator"));
  out.script = str(o.value("script"));
  out.scriptSha256 = str(o.value("script_sha256"));
  out.bench = str(o.value("bench"));
  out.port = str(o.value("port"));
  out.start = str(o.value("start"));
  out.end = str(o.value("end"));
  bool known = false;
  for (Outcome c : {Outcome::Passed, Outcome::Failed, Outcome::Aborted, Outcome::Error})
    if (o.value("outcome").toString() == QLatin1String(outcomeName(c))) {
      out.outcome = c;
      known = true;
    }
  // An unknown outcome is refused because the default is Passed: letting it through would turn an
  // unreadable result into a success.
  if (!known) return fail("not a test record: outcome " + str(o.value("outcome")));
  out.endText = str(o.value("end_text"));
  out.tripText = str(o.value("trip"));
  for (const QJsonValue& v : o.value("measurements").toArray()) {
    const QJsonObject m = v.toObject();
    Measurement x;
    x.name = str(m.value("name"));
    x.quantity = str(m.value("quantity"));
    x.unit = str(m.value("unit"));
    x.stats.mean = num(m.value("mean"));
    x.stats.min = num(m.value("min"));
    x.stats.max = num(m.value("max"));
    x.stats.std = num(m.value("std"));
    // Held at 0 or more before the cast, as -1 would become a huge unsigned count.
    x.stats.n = static_cast<std::uint64_t>(std::max<qint64>(0, m.value("n").toInteger()));
    x.stats.t0 = m.value("t0").toDouble();
    x.stats.t1 = m.value("t1").toDouble();
    x.low = optNum(m.value("low"));
    x.high = optNum(m.value("high"));
    x.checked = m.value("checked").toBool();
    // An unchecked measurement has null here and gets true, as measurement() would give it. For a
    // check, a missing verdict counts as a failure.
    x.pass = !x.checked || m.value("pass").toBool();
    x.why = str(m.value("why"));
    out.measurements.push_back(x);
  }
  for (const QJsonValue& v : o.value("points").toArray()) {
    const QJsonObject p = v.toObject();
    Point x;
    x.label = str(p.value("label"));
    x.mode = str(p.value("mode"));
    x.voltageSet = optNum(p.value("voltage_set"));
    x.advanceSet = optNum(p.value("advance_set"));
    x.t0 = p.value("t0").toDouble();
    x.t1 = p.value("t1").toDouble();
    const QJsonObject values = p.value("values").toObject();
    // Quantities outside the known list are dropped, and the values take the list's order whatever
    // the order in the JSON.
    for (const std::string& qn : pointQuantities()) {
      const QJsonValue pv = values.value(QString::fromStdString(qn));
      if (!pv.isObject()) continue;
      const QJsonObject vo = pv.toObject();
      x.values.push_back({qn, num(vo.value("mean")), num(vo.value("std")),
                          static_cast<std::uint64_t>(std::max<qint64>(0, vo.value("n").toInteger()))});
    }
    out.points.push_back(x);
  }
  for (const QJsonValue& v : o.value("limits").toArray()) out.limits.push_back(str(v));
  for (const QJsonValue& v : o.value("events").toArray()) {
    const QJsonObject e = v.toObject();
    out.events.push_back({e.value("t").toDouble(), str(e.value("kind")), str(e.value("note"))});
  }
  r = std::move(out);
  return true;
}

// The totals are attributes of the suite's opening tag, so they are counted before anything is
// written. With 7 checks, one of them outside, and an aborted run: tests 8, failures 1, errors 1.
// The conditions of this count and of the cases written below must stay the same, or the totals
// would not match the cases.
QByteArray junitXml(const Record& r) {
  QByteArray out;
  QXmlStreamWriter x(&out);
  x.setAutoFormatting(true);
  x.writeStartDocument();
  int failures = 0, errors = 0, tests = 0;
  for (const Measurement& m : r.measurements)
    if (m.checked) {
      ++tests;
      failures += !m.pass;
    }
  const bool trip = !r.tripText.empty();
  // A run that was stopped or broke down gets a case of its own; without it, a run whose checks
  // had passed until then would look like a success.
  const bool error = r.outcome == Outcome::Error || (r.outcome == Outcome::Aborted);
  if (error) {
    ++tests;
    ++errors;
  }
  const QString suite = QString::fromStdString(r.script);
  x.writeStartElement("testsuites");
  x.writeStartElement("testsuite");
  x.writeAttribute("name", suite);
  x.writeAttribute("tests", QString::number(tests));
  x.writeAttribute("failures", QString::number(failures));
  x.writeAttribute("errors", QString::number(errors));
  x.writeAttribute("timestamp", q(r.start));
  // What the run tested, for the CI server's eyes.
  x.writeStartElement("properties");
  for (const auto& [name, value] :
       {std::pair{"run_id", r.runId}, std::pair{"serial", r.serial}, std::pair{"part", r.part},
        std::pair{"firmware", r.firmware}, std::pair{"operator", r.operatorName}, std::pair{"bench", r.bench},
        std::pair{"attempt", r.attempt > 0 ? std::to_string(r.attempt) : std::string()}}) {
    // Skips what was not given; attempt 0 was turned into an empty text for this.
    if (value.empty()) continue;
    x.writeStartElement("property");
    x.writeAttribute("name", QString::fromLatin1(name));
    x.writeAttribute("value", q(value));
    x.writeEndElement();
  }
  x.writeEndElement();
  for (const Measurement& m : r.measurements) {
    if (!m.checked) continue;
    x.writeStartElement("testcase");
    x.writeAttribute("classname", suite);
    x.writeAttribute("name", q(m.name));
    x.writeAttribute("time", QString::number(m.stats.t1 - m.stats.t0, 'f', 3));
    if (!m.pass) {
      x.writeStartElement("failure");
      x.writeAttribute("message", q(m.why));
      x.writeCharacters(q(m.why));
      x.writeEndElement();
    }
    x.writeEndElement();
  }
  if (error) {
    x.writeStartElement("testcase");
    x.writeAttribute("classname", suite);
    x.writeAttribute("name", trip ? QStringLiteral("safety") : QStringLiteral("run"));
    x.writeStartElement("error");
    // A trip's text goes before the general end text, as it names the cause.
    const QString why = trip ? q(r.tripText) : q(r.endText);
    x.writeAttribute("message", why);
    x.writeCharacters(why);
    x.writeEndElement();
    x.writeEndElement();
  }
  x.writeEndElement();
  x.writeEndElement();
  x.writeEndDocument();
  return out;
}

// Header and rows both go through pointQuantities(), which keeps each value under its own heading
// even when a point lacks some quantities.
QByteArray pointsCsv(const std::vector<Point>& points) {
  std::string out = "label,mode,voltage_set (V),advance_set (deg)";
  for (const std::string& qn : pointQuantities()) {
    const std::string unit = wire::findQuantity(qn)->unit;
    out += "," + qn + "_mean (" + unit + ")," + qn + "_std (" + unit + ")";
  }
  out += "\n";
  auto field = [](std::string s) {
    // Control characters a script put in a label (NUL and the like) are not
    // for a table: each is U+FFFD.
    for (std::size_t i = 0; i < s.size(); ++i)
      if (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\t') {
        s.replace(i, 1, "\xEF\xBF\xBD");
        // The replacement is three bytes long in UTF-8; with the loop's own step this moves just
        // past it.
        i += 2;
      }
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string quoted = "\"";
    // Inside quotes, a quote is doubled: `a "b"` becomes `"a ""b"""`.
    for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  for (const Point& p : points) {
    out += field(p.label) + "," + field(p.mode) + "," + (p.voltageSet ? number(*p.voltageSet) : std::string()) + "," +
           (p.advanceSet ? number(*p.advanceSet) : std::string());
    for (const std::string& qn : pointQuantities()) {
      const PointValue* v = nullptr;
      for (const PointValue& pv : p.values)
        if (pv.quantity == qn) v = &pv;
      // A quantity that is absent or had no values leaves its cells empty, but the commas are
      // still written so that later columns do not shift. With a single value the mean is given
      // and the deviation is "nan".
      out += "," + (v && v->n ? number(v->mean) : std::string()) + "," + (v && v->n ? number(v->std) : std::string());
    }
    out += "\n";
  }
  return QByteArray::fromStdString(out);
}

}  // namespace results
