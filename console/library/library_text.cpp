/*
 * Turns run rows and trend points into UTF-8 text in one of three formats, and reads the format
 * and time arguments that go with them. For JSON, historyText and trendText build objects
 * directly, and a missing value becomes null. For CSV and the table they first gather rows of
 * strings, header first, in which a missing value is an empty cell; csv() or table() then joins
 * those rows. The small helpers at the top decide what counts as missing, so the formats agree on
 * it.
 */
#include "library_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>
#include <cmath>

namespace library {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// An empty string becomes JSON null here. Fields that should stay strings even when empty go
// through q() instead.
QJsonValue text(const std::string& s) { return s.empty() ? QJsonValue() : QJsonValue(q(s)); }
// JSON has no NaN or infinity, so both are written as null.
QJsonValue num(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); }
QJsonValue num(const std::optional<double>& v) { return v ? num(*v) : QJsonValue(); }
// Up to 12 significant digits, which hides binary rounding: 0.1 + 0.2 gives 0.3. NaN and infinity
// give an empty cell.
QString number(double v) { return std::isfinite(v) ? QString::number(v, 'g', 12) : QString(); }
QString number(const std::optional<double>& v) { return v ? number(*v) : QString(); }

// A CSV field: quoted when it must be; control characters a name may hold are U+FFFD.
QString field(QString s) {
  // Line breaks are below 0x20 too, so after this loop a field cannot split its row, and the
  // quoting test need not look for them.
  for (QChar& c : s)
    if (c.unicode() < 0x20) c = QChar::ReplacementCharacter;
  // A leading # is quoted as well, so that a row is not taken for one of the comment lines that
  // carry a trend's figures.
  if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.startsWith(QLatin1Char('#'))) return s;
  // Inner quotes are doubled before the outer pair is added; the other way round would double the
  // outer pair too. The text a"b,c becomes "a""b,c".
  s.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + s + QLatin1Char('"');
}
QByteArray csv(const std::vector<QStringList>& rows) {
  QByteArray out;
  for (const QStringList& row : rows) {
    QStringList fields;
    for (const QString& f : row) fields << field(f);
    out += fields.join(QLatin1Char(',')).toUtf8() + '\n';
  }
  return out;
}
// Columns padded to their widest cell, two spaces apart.
QByteArray table(const std::vector<QStringList>& rows) {
  // The first pass finds the widths, the second writes. Widths count UTF-16 units, and the
  // replacement below swaps one unit for one, so they still fit the cells afterwards.
  std::vector<int> widths;
  for (const QStringList& row : rows)
    for (int c = 0; c < row.size(); ++c) {
      // Grows as longer rows turn up, so rows need not have equal lengths and the second pass
      // stays within range.
      if (static_cast<int>(widths.size()) <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], static_cast<int>(row[c].size()));
    }
  QByteArray out;
  for (const QStringList& row : rows) {
    QString line;
    for (int c = 0; c < row.size(); ++c) {
      QString cell = row[c];
      for (QChar& ch : cell)
        if (ch.unicode() < 0x20) ch = QChar::ReplacementCharacter;
      // The last cell of a row is not padded, which keeps trailing spaces off the line. With a
      // widest cell of 6, the others are filled to 8.
      line += c + 1 < row.size() ? cell.leftJustified(widths[c] + 2) : cell;
    }
    out += line.toUtf8() + '\n';
  }
  return out;
}
// Attempts count from 1; zero or less means none is known and leaves the cell empty.
QString attempt(int a) { return a > 0 ? QString::number(a) : QString(); }
}  // namespace

std::optional<TextFormat> textFormat(const QString& name) {
  // The match is exact and case-sensitive: "CSV" gives nothing.
  if (name == QLatin1String("table")) return TextFormat::Table;
  if (name == QLatin1String("csv")) return TextFormat::Csv;
  if (name == QLatin1String("json")) return TextFormat::Json;
  return std::nullopt;
}

double durationSeconds(const RunRow& row) {
  const QDateTime a = QDateTime::fromString(q(row.start), Qt::ISODateWithMs);
  const QDateTime b = QDateTime::fromString(q(row.end), Qt::ISODateWithMs);
  // NaN travels on as a missing value: num() makes it null and number() an empty cell.
  if (!a.isValid() || !b.isValid()) return std::nan("");
  // From 10:00:00.000 to 10:00:02.500 is 2500 ms, so 2.5. An end before the start gives a negative
  // figure.
  return static_cast<double>(a.msecsTo(b)) / 1000.0;
}

QByteArray historyText(const std::vector<RunRow>& rows, TextFormat format) {
  if (format == TextFormat::Json) {
    QJsonArray runs;
    for (const RunRow& r : rows)
      runs.append(QJsonObject{{"id", q(r.id)},
                              {"serial", text(r.serial)},
                              {"part", text(r.part)},
                              {"firmware", text(r.firmware)},
                              {"operator", text(r.operatorName)},
                              {"bench", text(r.bench)},
                              {"script", q(r.script)},
                              {"start", q(r.start)},
                              {"end", q(r.end)},
                              {"duration_s", num(durationSeconds(r))},
                              {"outcome", q(r.outcome)},
                              {"attempt", r.attempt > 0 ? QJsonValue(r.attempt) : QJsonValue()},
                              {"checks", r.checks},
                              {"checks_inside", r.checksInside},
                              {"recording", text(r.recording)},
                              {"report", text(r.report)}});
    // QJsonObject keeps its keys sorted, so the order they are listed in above is not the order in
    // the output.
    return QJsonDocument(QJsonObject{{"format", "brenvik-history/1"}, {"runs", runs}}).toJson(QJsonDocument::Indented);
  }
  std::vector<QStringList> out;
  if (format == TextFormat::Csv) {
    // The names must stay in step with the values pushed below, since csv() joins cells by
    // position and checks nothing.
    out.push_back({"id", "serial", "part", "firmware", "operator", "bench", "script", "start", "end", "duration_s",
                   "outcome", "attempt", "checks", "checks_inside", "recording", "report"});
    for (const RunRow& r : rows)
      out.push_back({q(r.id), q(r.serial), q(r.part), q(r.firmware), q(r.operatorName), q(r.bench), q(r.script),
                     q(r.start), q(r.end), number(durationSeconds(r)), q(r.outcome), attempt(r.attempt),
                     QString::number(r.checks), QString::number(r.checksInside), q(r.recording), q(r.report)});
    return csv(out);
  }
  out.push_back({"start (UTC)", "serial", "attempt", "script", "outcome", "duration", "checks", "bench", "operator",
                 "firmware", "id"});
  for (const RunRow& r : rows) {
    const double d = durationSeconds(r);
    // The first 19 characters are YYYY-MM-DDThh:mm:ss; milliseconds and zone are cut off, and the
    // column's heading names the zone instead. A shorter text is taken whole.
    out.push_back({q(r.start.substr(0, 19)).replace(QLatin1Char('T'), QLatin1Char(' ')), q(r.serial), attempt(r.attempt),
                   q(r.script), q(r.outcome), std::isfinite(d) ? QString::number(d, 'f', 1) + " s" : QString(),
                   QStringLiteral("%1/%2").arg(r.checksInside).arg(r.checks), q(r.bench), q(r.operatorName),
                   q(r.firmware), q(r.id)});
  }
  QByteArray t = table(out);
  // The count is added to the table alone, so CSV output holds nothing but the header and the
  // runs.
  t += QByteArray::number(static_cast<qulonglong>(rows.size())) + (rows.size() == 1 ? " run\n" : " runs\n");
  return t;
}

QByteArray trendText(const std::string& name, const std::vector<TrendPoint>& points, const TrendStats& s,
                     TextFormat format) {
  if (format == TextFormat::Json) {
    QJsonArray list;
    for (const TrendPoint& p : points)
      list.append(QJsonObject{{"run_id", q(p.runId)},
                              {"serial", text(p.serial)},
                              {"start", q(p.start)},
                              {"firmware", text(p.firmware)},
                              {"attempt", p.attempt > 0 ? QJsonValue(p.attempt) : QJsonValue()},
                              {"value", num(p.value)},
                              {"low", num(p.low)},
                              {"high", num(p.high)},
                              {"outcome", text(p.outcome)},
                              {"run_outcome", q(p.runOutcome)}});
    // The measurement's name is written in JSON only. With no values the mean is forced to null,
    // whatever number s.mean holds.
    return QJsonDocument(QJsonObject{{"format", "brenvik-trend/1"},
                                     {"name", q(name)},
                                     {"points", list},
                                     {"n", static_cast<qint64>(s.n)},
                                     {"mean", num(s.n ? s.mean : NAN)},
                                     {"std", num(s.std)},
                                     {"low", num(s.low)},
                                     {"high", num(s.high)},
                                     {"units", static_cast<qint64>(s.units)},
                                     {"first_pass", static_cast<qint64>(s.firstPassed)},
                                     {"yield", num(s.yield())},
                                     {"cpk", num(s.cpk())}})
        .toJson(QJsonDocument::Indented);
  }
  std::vector<QStringList> out;
  if (format == TextFormat::Csv)
    out.push_back({"run_id", "serial", "start", "firmware", "attempt", "value", "low", "high", "outcome", "run_outcome"});
  else
    out.push_back({"start (UTC)", "serial", "attempt", "firmware", "value", "bounds", "outcome", "run"});
  for (const TrendPoint& p : points) {
    // The same test on format chose the header above, so a column added to one branch needs its
    // heading in the matching one. In the table, a point with only a low bound of 1.5 shows
    // "1.5..", one with only a high bound of 2 shows "..2", and one with neither an empty cell.
    if (format == TextFormat::Csv)
      out.push_back({q(p.runId), q(p.serial), q(p.start), q(p.firmware), attempt(p.attempt), number(p.value),
                     number(p.low), number(p.high), q(p.outcome), q(p.runOutcome)});
    else
      out.push_back({q(p.start.substr(0, 19)).replace(QLatin1Char('T'), QLatin1Char(' ')), q(p.serial),
                     attempt(p.attempt), q(p.firmware), number(p.value),
                     p.low || p.high ? number(p.low) + QStringLiteral("..") + number(p.high) : QString(), q(p.outcome),
                     q(p.runId)});
  }
  QByteArray body = format == TextFormat::Csv ? csv(out) : table(out);
  // Each arg() fills the lowest markers still left, so the calls must keep this order: one value
  // for %1, four for %2 to %5, then %6, %7 and the last two. A missing figure leaves nothing after
  // its equals sign, as in "cpk=".
  const QString figures =
      QStringLiteral("n=%1 mean=%2 std=%3 bounds=%4..%5 units=%6 first_pass=%7 yield=%8 cpk=%9")
          .arg(s.n)
          .arg(s.n ? number(s.mean) : QString(), number(s.std), number(s.low), number(s.high))
          .arg(s.units)
          .arg(s.firstPassed)
          .arg(number(s.yield()), number(s.cpk()));
  body += (format == TextFormat::Csv ? QByteArray("# ") : QByteArray()) + figures.toUtf8() + '\n';
  return body;
}

std::optional<std::string> filterTime(const QString& text) {
  const QDate day = QDate::fromString(text, Qt::ISODate);
  // A date with a time behind it can also parse as a date, so the length of 10 decides; without
  // that test the time would skip the conversion to UTC.
  if (day.isValid() && text.size() == 10) return text.toStdString();
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) return std::nullopt;
  // A time without a zone is UTC, as the library keeps them.
  if (at.timeSpec() == Qt::LocalTime) at.setTimeZone(QTimeZone::utc());
  // 12:00:00+02:00 comes out as 10:00:00.000Z, while 12:00:00 without a zone keeps its reading and
  // becomes 12:00:00.000Z.
  return at.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace library
