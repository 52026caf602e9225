/*
 * Stores test runs and their measurements in SQLite or PostgreSQL, and answers history, count and
 * trend questions over them. A record becomes one row of runs and numbered rows of measurements
 * that repeat some of the run's columns; add writes them step by step, addInOneStatement sends
 * them to a server as arrays, and addAll wraps many records in one transaction. The methods share
 * one named Qt connection and the batch_ flag, which tells add whether the transaction is its own.
 * A filter's clause and its list of bound values are built together, since values are matched to
 * question marks by position.
 */
#include "library.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <sqlite3.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "quantities.h"

namespace library {

namespace {

// Each opening takes a fresh number for its connection name, so several libraries can be open in
// one process without one replacing another's connection.
QAtomicInteger<int> connections;

QString q(const std::string& s) { return QString::fromStdString(s); }
// An empty string is stored as a typed NULL, so a question such as "firmware IS NOT NULL" passes
// over runs that have none. str turns the NULL back into an empty string on reading.
QVariant text(const std::string& s) { return s.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(q(s)); }
// NaN and the infinities are stored as NULL. The trend readers skip a row whose value is NULL, so
// a missing value never shows up as a number.
QVariant real(double v) { return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType(QMetaType::Double)); }
QVariant real(const std::optional<double>& v) { return v ? real(*v) : QVariant(QMetaType(QMetaType::Double)); }
std::string str(const QVariant& v) { return v.isNull() ? std::string() : v.toString().toStdString(); }
std::optional<double> optReal(const QVariant& v) { return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()); }

// The database's own message comes first and the driver's only when that is blank; the fixed text
// keeps a failure from being reported with no reason at all.
QString sqlError(const QSqlError& e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  return t.isEmpty() ? QStringLiteral("unknown database error") : t;
}

// A run's measurement rows: measurements and checks, then every point's values.
struct MeasurementRow {
  std::string name, kind, quantity, unit, outcome;
  double value = 0, mean = 0, min = 0, max = 0, std = 0;
  std::uint64_t n = 0;
  std::optional<double> low, high;
};
// A row's place in the returned list becomes its seq, which together with the run id is the
// table's primary key. Measurements come first, then the values of each point in order: two
// measurements and one point with three values get seq 0 to 4.
std::vector<MeasurementRow> measurementRows(const results::Record& r) {
  std::vector<MeasurementRow> rows;
  for (const results::Measurement& m : r.measurements) {
    MeasurementRow row;
    row.name = m.name;
    row.kind = m.checked ? "check" : "measure";
    row.quantity = m.quantity;
    row.unit = m.unit;
    // Left empty for a plain measure, which text() then stores as NULL.
    row.outcome = m.checked ? (m.pass ? "passed" : "failed") : "";
    row.value = row.mean = m.stats.mean;
    row.min = m.stats.min;
    row.max = m.stats.max;
    row.std = m.stats.std;
    row.n = m.stats.n;
    row.low = m.low;
    row.high = m.high;
    rows.push_back(row);
  }
  for (const results::Point& p : r.points)
    for (const results::PointValue& v : p.values) {
      MeasurementRow row;
      row.name = pointMeasurementName(p.label, v.quantity);
      row.kind = "point";
      row.quantity = v.quantity;
      row.unit = wire::shownUnit(v.quantity);
      // A point with no samples has no mean to show; NaN becomes NULL in the table, where a 0
      // would pass for a measured value.
      row.value = row.mean = v.n ? v.mean : std::numeric_limits<double>::quiet_NaN();
      // Only mean, std and n are taken from a point's value. NaN replaces the row's default 0,
      // which would otherwise be stored as a real minimum and maximum.
      row.min = row.max = std::numeric_limits<double>::quiet_NaN();
      row.std = v.std;
      row.n = v.n;
      rows.push_back(row);
    }
  return rows;
}

// The WHERE clause of a filter over `runs` (aliased r), or over the run's
// columns a measurement row carries (aliased m, the run's outcome being
// run_outcome there), with its values; after the conditions already in
// `parts` (whose values are already in `values`).
QString whereOf(const Filter& f, QVariantList& values, bool overMeasurements = false, QStringList parts = {}) {
  const QString a = overMeasurements ? QStringLiteral("m.") : QStringLiteral("r.");
  // An empty field adds no condition. The column name is one of the literals below and goes into
  // the text; the value comes from the caller and is bound.
  const auto exact = [&](const char* column, const std::string& v) {
    if (v.empty()) return;
    parts << a + QStringLiteral("%1 = ?").arg(QLatin1String(column));
    values << q(v);
  };
  exact("serial", f.serial);
  exact("script", f.script);
  exact(overMeasurements ? "run_outcome" : "outcome", f.outcome);
  exact("firmware", f.firmware);
  exact("bench", f.bench);
  if (!f.since.empty()) {
    // Times are stored and compared as text, so this holds only while the bound and start_time are
    // written in one form that sorts by time, as ISO dates do.
    parts << a + QStringLiteral("start_time >= ?");
    values << q(f.since);
  }
  if (!f.until.empty()) {
    // A date alone takes its whole day: every time of it sorts before "DATE~".
    parts << a + QStringLiteral("start_time <= ?");
    // Ten characters are a bare date: 2024-03-05 becomes "2024-03-05~", and "2024-03-05T23:59"
    // sorts before it because T comes before the tilde. A longer bound is used as it stands.
    values << q(f.until.size() == 10 ? f.until + "~" : f.until);
  }
  if (!f.text.empty()) {
    // The search's own characters, never LIKE's wildcards.
    QString pattern = q(f.text).toLower();
    // The backslash has to be doubled first; done last, it would also double the ones just put
    // before % and _. The search 50%_a becomes 50\%\_a.
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    parts << QStringLiteral("(LOWER(%1serial) LIKE ? ESCAPE '\\' OR LOWER(%1script) LIKE ? ESCAPE '\\')").arg(a);
    // The same pattern is bound twice, once for the serial and once for the script, to match the
    // two question marks just added.
    values << QStringLiteral("%") + pattern + QStringLiteral("%") << QStringLiteral("%") + pattern + QStringLiteral("%");
  }
  // With no condition the result is an empty string, so callers can append it to a statement
  // without looking at it.
  return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

// The record as one line of JSON: the same content in less room (a record
// on one line already is kept as it came).
QString compact(const QByteArray& json) {
  if (!json.contains('\n')) return QString::fromUtf8(json);
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  // Text the parser refuses is kept unchanged, where writing out the null document would lose it.
  return QString::fromUtf8(doc.isNull() ? json : doc.toJson(QJsonDocument::Compact));
}

// The columns a run's row and a measurement's row are written in.
// A measurement's row: its own columns, then its run's (serial, script,
// bench, firmware, start_time, attempt, run_outcome).
constexpr int kRunColumns = 17, kMeasurementColumns = 22, kMeasurementOwnColumns = 15;
// runValues and runTypes in addInOneStatement follow this order, and measurementValues picks run
// columns out of it by index. A column added or moved here has to be changed in all of them, and
// in kRunColumns.
constexpr const char* kRunColumnNames =
    "id, serial, part, firmware, operator, bench, script, script_sha256, start_time, end_time, outcome, attempt, checks, "
    "checks_inside, recording, report, record";
// The first kMeasurementOwnColumns names, run to outcome, are the measurement's own; the rest
// repeat the run's. addInOneStatement cuts this text at its commas to get the first part, so the
// own columns have to stay in front.
constexpr const char* kMeasurementColumnNames =
    "run, seq, name, kind, quantity, value, mean, min, max, std, n, low, high, unit, outcome, serial, script, bench, "
    "firmware, start_time, attempt, run_outcome";

// A row's "(?, ?, …)" of `n` values.
QString placeholders(int n) {
  // n is at least 1, as the first mark is written before the loop: 3 gives "(?, ?, ?)".
  QString t = QStringLiteral("(?");
  for (int i = 1; i < n; ++i) t += QStringLiteral(", ?");
  return t + QLatin1Char(')');
}

// A run's row, in the order of the runs table's columns.
QVariantList runValues(const results::Record& r, const QByteArray& recordJson, const std::string& recording,
                       const std::string& report) {
  // script, start and end keep an empty text as it is, while the fields passed through text() turn
  // it into NULL. An attempt of 0 or less is stored as NULL too, and history reads it back as 0.
  return {q(r.runId),
          text(r.serial),
          text(r.part),
          text(r.firmware),
          text(r.operatorName),
          text(r.bench),
          q(r.script),
          text(r.scriptSha256),
          q(r.start),
          q(r.end),
          QString::fromLatin1(results::outcomeName(r.outcome)),
          r.attempt > 0 ? QVariant(r.attempt) : QVariant(QMetaType(QMetaType::Int)),
          r.checks(),
          r.checksInside(),
          text(recording),
          text(report),
          compact(recordJson)};
}

// A measurement's row with its run's columns (from the run's row).
QVariantList measurementValues(const results::Record& r, const MeasurementRow& row, int seq, const QVariantList& run) {
  // The indexes 1, 6, 5, 3, 8, 11 and 10 are the run's serial, script, bench, firmware,
  // start_time, attempt and outcome. Taking them from the finished run row keeps the copies in
  // both tables equal, NULLs included.
  return {q(r.runId),    seq,           q(row.name),   q(row.kind),     text(row.quantity), real(row.value),
          real(row.mean), real(row.min), real(row.max), real(row.std),   static_cast<qlonglong>(row.n),
          real(row.low),  real(row.high), text(row.unit), text(row.outcome), run[1], run[6], run[5], run[3],
          run[8],         run[11],        run[10]};
}

// The query has to be prepared already, and the values given in the order of its question marks.
bool exec(QSqlQuery& query, const QVariantList& values, QString* why) {
  for (const QVariant& v : values) query.addBindValue(v);
  if (query.exec()) return true;
  if (why) *why = sqlError(query.lastError());
  return false;
}

// A question read forward only; false and why when it cannot be asked.
bool select(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* why) {
  // Forward only spares the driver from keeping rows already read, which counts for long results;
  // callers can then only step with next(). It has to be set before the query runs.
  query.setForwardOnly(true);
  if (!query.prepare(sql)) {
    if (why) *why = sqlError(query.lastError());
    return false;
  }
  return exec(query, values, why);
}

}  // namespace

std::string pointMeasurementName(const std::string& label, const std::string& quantity) {
  // The quantity is part of the name so that several values of one point stay apart: label "idle"
  // with quantity "current" gives "idle (current)".
  return label + " (" + quantity + ")";
}

QString defaultLibraryPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("Brenvik/essais.sqlite"));
}

std::vector<std::pair<std::string, TrendStats>> statsByFirmware(const std::vector<TrendPoint>& points) {
  // The map returns the firmwares in text order. Within a firmware the points keep the order they
  // came in, which trendStats relies on to find each unit's first run. Points without a firmware
  // gather under the empty name.
  std::map<std::string, std::vector<TrendPoint>> by;
  for (const TrendPoint& p : points) by[p.firmware].push_back(p);
  std::vector<std::pair<std::string, TrendStats>> out;
  for (const auto& [firmware, some] : by) out.emplace_back(firmware, trendStats(some));
  return out;
}

// Sturges' rule: 100 values give 1 + floor(6.64) = 7 bins, and one value gives 1. Zero is caught
// first, since its logarithm is minus infinity.
int sturgesBins(std::size_t n) { return n ? 1 + static_cast<int>(std::floor(std::log2(static_cast<double>(n)))) : 1; }

std::vector<Bin> histogram(const std::vector<double>& values, int bins) {
  std::vector<Bin> out;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : values)
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  // lo starts at plus infinity and hi at minus infinity, so they are still crossed when no finite
  // value was seen, and there is nothing to draw.
  if (!(lo <= hi)) return out;
  // Equal values span no width to divide, so one bin takes them all; a bin count below 1 is also
  // raised to one.
  if (lo == hi || bins < 1) bins = 1;
  const double width = (hi - lo) / bins;
  // The last edge is hi itself, because lo + bins * width can miss it by a rounding error.
  for (int i = 0; i < bins; ++i) out.push_back({lo + i * width, i + 1 == bins ? hi : lo + (i + 1) * width, 0});
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    // Values from 0 to 10 in 5 bins have width 2: 4 goes into bin 2, and 10 gives 5, which the
    // clamp brings back to bin 4. With equal values the width is 0, so the division is left out.
    int i = width > 0 ? static_cast<int>((v - lo) / width) : 0;
    ++out[static_cast<std::size_t>(std::clamp(i, 0, bins - 1))].count;  // the greatest in the last bin
  }
  return out;
}

std::string contentRunId(const QByteArray& sha256) {
  // A fixed namespace of this program's: the same bytes, the same id.
  static const QUuid ns(QStringLiteral("6f1d2c9e-4b7a-4e55-9a3c-0b2e8d7f1a64"));
  // A version 5 UUID is a hash of the namespace and a name, here the digest in hex. Another
  // namespace would give content already stored a new id, and it would be taken in a second time.
  return QUuid::createUuidV5(ns, sha256.toHex()).toString(QUuid::WithoutBraces).toStdString();
}

Library::Library(QString connection, QString where, bool postgres)
    : connection_(std::move(connection)), where_(std::move(where)), postgres_(postgres) {}

Library::~Library() {
  {
    // The handle lives in its own block because removeDatabase expects no QSqlDatabase or query of
    // this connection in use. After an opening that failed early the name may not be registered;
    // isOpen is then false and nothing is done.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // A writer leaves the file whole: what its log holds goes into the file
    // and the log is emptied, so that the file alone (copied, backed up)
    // holds every run, whichever connection (a window's reader) closes last.
    if (db.isOpen() && sqliteWriter_) QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

std::unique_ptr<Library> Library::open(const QString& where, bool readOnly, QString* why) {
  const auto fail = [why](const QString& text) {
    if (why) *why = text;
    return std::unique_ptr<Library>();
  };
  // A text without one of these two prefixes is taken as the path of a SQLite file.
  const bool postgres = where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
  const QString connection = QStringLiteral("brenvik-library-%1").arg(connections.fetchAndAddOrdered(1));
  // Made before the connection is registered, so that a failure further down leaves through lib's
  // destructor, which closes and unregisters what was added. db sits in the inner block and is
  // therefore gone by then.
  std::unique_ptr<Library> lib(new Library(connection, where, postgres));
  {
    QSqlDatabase db;
    if (postgres) {
      const QUrl url(where);
      // The path begins with a slash, so fewer than two characters means that no database is
      // named. The slash itself is dropped by mid(1) below.
      if (!url.isValid() || url.path().size() < 2)
        return fail(QStringLiteral("%1: not a postgresql://USER@HOST[:PORT]/DATABASE address").arg(where));
      if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed"));
      db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
      db.setHostName(url.host());
      // QUrl gives -1 for an address without a port, and the driver then keeps its default.
      if (url.port() > 0) db.setPort(url.port());
      db.setDatabaseName(url.path().mid(1));
      if (!url.userName().isEmpty()) db.setUserName(url.userName());
      // A password never in an address: libpq's own ~/.pgpass or $PGPASSWORD.
      db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    } else {
      if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed"));
      const QFileInfo file(where);
      // A writer makes the folder and lets SQLite create the file; a reader creates nothing, so
      // the file has to be there.
      if (readOnly && !file.exists()) return fail(QStringLiteral("%1: no such library").arg(where));
      if (!readOnly && !QDir().mkpath(file.absolutePath()))
        return fail(QStringLiteral("%1: cannot make its folder").arg(where));
      if (file.exists() && !file.isFile()) return fail(QStringLiteral("%1: not a file").arg(where));
      db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
      db.setDatabaseName(where);
      // A connection that finds the file locked tries again for up to two seconds before it
      // reports an error.
      db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000")
                                    : QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    }
    if (!db.open()) return fail(QStringLiteral("%1: %2").arg(where, sqlError(db.lastError())));
    if (!postgres) {
      QSqlQuery pragma(db);
      // WAL: readers (the history window, another console) never wait for the writer.
      if (!readOnly && !pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return fail(QStringLiteral("%1: %2").arg(where, sqlError(pragma.lastError())));
      // SQLite leaves foreign keys unchecked unless each connection asks for it. With this, a
      // measurement cannot be stored for a run that is not in the table.
      pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
  }
  QString problem;
  // Tables already there are no news ("relation … already exists, skipping").
  if (postgres) QSqlQuery(QSqlDatabase::database(connection)).exec(QStringLiteral("SET client_min_messages = warning"));
  if (!readOnly && !lib->createTables(&problem)) return fail(QStringLiteral("%1: %2").arg(where, problem));
  // Set only once the tables are there, so the destructor's checkpoint is run by a writer that
  // opened this far and never by a reader.
  lib->sqliteWriter_ = !postgres && !readOnly;
  if (postgres && readOnly) {
    // A reader's question never runs on for long at the server, and never writes.
    QSqlQuery set(QSqlDatabase::database(connection));
    // SET lasts for the session, so these two lines cover the questions asked later on this
    // connection. They come after the tables are dealt with, which only a writer does.
    set.exec(QStringLiteral("SET statement_timeout = %1").arg(kReaderStatementTimeoutMs));
    set.exec(QStringLiteral("SET default_transaction_read_only = on"));
  }
  // A file that is not a library (or an empty read-only one) says so now.
  QSqlQuery probe(QSqlDatabase::database(connection));
  // The condition is never true, so no row is counted: the question only has to be accepted, which
  // costs the same in a large library as in an empty one.
  if (!probe.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE 1 = 0")))
    return fail(QStringLiteral("%1: not a test library (%2)").arg(where, sqlError(probe.lastError())));
  return lib;
}

bool Library::createTables(QString* why) {
  QSqlDatabase db = QSqlDatabase::database(connection_);
  // REAL holds eight bytes in SQLite but four in PostgreSQL, where it would round the values.
  const QString real = postgres_ ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
  // The list runs at each writer's opening, and IF NOT EXISTS leaves what is there alone. A column
  // added to a text below therefore reaches new libraries only; an existing table keeps its old
  // columns.
  const QStringList statements = {
      QStringLiteral("CREATE TABLE IF NOT EXISTS runs (id TEXT PRIMARY KEY, serial TEXT, part TEXT, firmware TEXT, "
                     "operator TEXT, bench TEXT, script TEXT, script_sha256 TEXT, start_time TEXT, end_time TEXT, "
                     "outcome TEXT NOT NULL, attempt INTEGER, checks INTEGER, checks_inside INTEGER, recording TEXT, "
                     "report TEXT, record TEXT NOT NULL)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS measurements (run TEXT NOT NULL %2, seq INTEGER NOT NULL, "
                     "name TEXT NOT NULL, kind TEXT NOT NULL, quantity TEXT, value %1, mean %1, min %1, max %1, std %1, "
                     "n BIGINT, low %1, high %1, unit TEXT, outcome TEXT, "
                     // The run's, beside each of its values: a trend reads one index, no join.
                     "serial TEXT, script TEXT, bench TEXT, firmware TEXT, start_time TEXT, attempt INTEGER, "
                     "run_outcome TEXT, PRIMARY KEY (run, seq))")
          // A server's rows come with their run in one statement, which
          // joins them to it: no check a row to pay for there.
          .arg(real, postgres_ ? QString() : QStringLiteral("REFERENCES runs(id)")),
      QStringLiteral("CREATE TABLE IF NOT EXISTS conflicts (id TEXT NOT NULL, received TEXT NOT NULL, record TEXT NOT NULL)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (id TEXT PRIMARY KEY, queued TEXT NOT NULL, record TEXT NOT NULL)"),
      // The runs' small columns by start, and by id for a trend's join: a
      // question reads these, never the rows that carry the whole record.
      QStringLiteral("CREATE INDEX IF NOT EXISTS runs_by_start ON runs (start_time, serial, script, outcome, firmware, bench)"),

      QStringLiteral("CREATE INDEX IF NOT EXISTS runs_by_serial ON runs (serial, start_time)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS runs_by_script ON runs (script, serial)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS measurements_by_name ON measurements (name, start_time, run, seq, value, "
                     "low, high, outcome, serial, firmware, attempt, run_outcome, script, bench)"),
  };
  QSqlQuery query(db);
  for (QString s : statements) {
    // On a server, texts compare byte by byte, as SQLite's do: the same
    // order in both, and the server's indexes kept without its locale.
    if (postgres_ && s.startsWith(QLatin1String("CREATE TABLE"))) s.replace(QLatin1String(" TEXT"), QLatin1String(" TEXT COLLATE \"C\""));
    // There is no transaction around the list: the statements before a failure stay done, and the
    // next opening passes over them and tries the rest.
    if (!query.exec(s)) {
      if (why) *why = sqlError(query.lastError());
      return false;
    }
  }
  return true;
}

std::optional<Added> Library::add(const results::Record& r, const QByteArray& recordJson, const std::string& recording,
                                  const std::string& report, QString* why) {
  // The id is how a record delivered again is recognised. Without one, unrelated records would all
  // meet under the same empty key.
  if (r.runId.empty()) {
    if (why) *why = QStringLiteral("a record without a run id");
    return std::nullopt;
  }
  QSqlDatabase db = QSqlDatabase::database(connection_);
  // A server: the run and its values in one statement, one round trip,
  // atomic by itself. Not taken (there already): the steps below say how.
  if (postgres_ && !batch_) {
    const std::optional<std::vector<std::string>> added = addInOneStatement({{r, recordJson, recording, report}}, why);
    if (!added) return std::nullopt;
    // No id back means that the run was there already. The insert below then runs into the same
    // row, and the records are compared to tell a repeat from a conflict.
    if (!added->empty()) return Added::New;
  }
  // When the batch owns the transaction, rollback and commit below leave it alone, and its fate is
  // decided by endBatch.
  const bool own = !batch_;  // in a batch, the batch's transaction
  if (own && !db.transaction()) {
    if (why) *why = sqlError(db.lastError());
    return std::nullopt;
  }
  const auto rollback = [&db, own] {
    if (own) db.rollback();
    return std::nullopt;
  };
  const auto commit = [&db, own, why] {
    // In a batch this reports success without committing, so an answer of New holds only once the
    // batch has been committed.
    if (!own || db.commit()) return true;
    if (why) *why = sqlError(db.lastError());
    return false;
  };
  QSqlQuery run(db);
  // DO NOTHING turns a known id into zero affected rows. A plain insert would raise an error, and
  // on PostgreSQL an error spoils the whole transaction, the rest of a batch included.
  run.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES %2 ON CONFLICT (id) DO NOTHING")
                  .arg(QLatin1String(kRunColumnNames), placeholders(kRunColumns)));
  const QVariantList values = runValues(r, recordJson, recording, report);
  if (!exec(run, values, why)) return rollback();
  if (run.numRowsAffected() == 0) {
    // There already: the same record, or another under the same id, kept aside.
    QSqlQuery known(db);
    known.prepare(QStringLiteral("SELECT record FROM runs WHERE id = ?"));
    if (!exec(known, {q(r.runId)}, why) || !known.next()) return rollback();
    // Compared as parsed JSON, so that spacing and the order of keys make no difference:
    // {"a":1,"b":2} equals {"b":2, "a":1}.
    if (QJsonDocument::fromJson(known.value(0).toString().toUtf8()) == QJsonDocument::fromJson(recordJson)) {
      if (!commit()) return rollback();
      return Added::AlreadyThere;
    }
    QSqlQuery aside(db);
    // conflicts has no key on the id, so each differing record that arrives gets a row of its own.
    // The run stored first is left as it was.
    aside.prepare(QStringLiteral("INSERT INTO conflicts (id, received, record) VALUES (?, ?, ?)"));
    if (!exec(aside,
              {q(r.runId), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), compact(recordJson)},
              why))
      return rollback();
    if (!commit()) return rollback();
    return Added::Conflict;
  }
  // Many rows a statement: one round trip to a server for a run's values.
  const std::vector<MeasurementRow> rows = measurementRows(r);
  // At 22 values a row, a full statement binds 4400. A run of 450 rows goes in three statements,
  // of 200, 200 and 50.
  constexpr std::size_t kRowsAStatement = 200;  // 22 values each, inside every driver's limit
  for (std::size_t from = 0; from < rows.size(); from += kRowsAStatement) {
    const std::size_t to = std::min(rows.size(), from + kRowsAStatement);
    QString sql = QStringLiteral("INSERT INTO measurements (%1) VALUES ").arg(QLatin1String(kMeasurementColumnNames));
    QVariantList v;
    for (std::size_t i = from; i < to; ++i) {
      sql += (i > from ? QStringLiteral(", ") : QString()) + placeholders(kMeasurementColumns);
      // i counts over the whole list and not within the statement, so seq runs on from one
      // statement to the next.
      v << measurementValues(r, rows[i], static_cast<int>(i), values);
    }
    QSqlQuery m(db);
    if (!m.prepare(sql)) {
      if (why) *why = sqlError(m.lastError());
      return rollback();
    }
    if (!exec(m, v, why)) return rollback();
  }
  if (!commit()) return rollback();
  return Added::New;
}

// Returns the ids of the runs inserted; an id left out of the answer was in the library already.
// An id may stand only once in runs: given twice, both copies' measurements would join the one run
// inserted and collide on run and seq.
std::optional<std::vector<std::string>> Library::addInOneStatement(const std::vector<Adding>& runs, QString* why) {
  // Column by column, each an array the server unnests: a few values to
  // read, whatever the number of rows, rather than a statement to parse
  // for every row's every value.
  std::vector<QString> runColumns(kRunColumns), measurementColumns(kMeasurementOwnColumns);
  bool nul = false;
  // One more element of an array's text ("{a,b,NULL}"); doubles as their
  // shortest exact form.
  const auto append = [&nul](QString& array, const QVariant& v) {
    // The opening brace comes with the first element and the closing one when the array is bound,
    // so a column that got no element is still an empty string.
    array += array.isEmpty() ? QLatin1Char('{') : QLatin1Char(',');
    // Without quotes NULL is the database's null; a text that happens to read NULL is quoted
    // further down and stays a text.
    if (v.isNull()) {
      array += QLatin1String("NULL");
      return;
    }
    switch (v.typeId()) {
      case QMetaType::Double: array += QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest); return;
      case QMetaType::Int:
      case QMetaType::LongLong: array += QString::number(v.toLongLong()); return;
      default: break;
    }
    const QString text = v.toString();
    nul = nul || text.contains(QChar(0));
    array += QLatin1Char('"');
    // The runs between quotes and backslashes whole, each of those escaped.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text.at(i);
      if (c != QLatin1Char('"') && c != QLatin1Char('\\')) continue;
      array.append(text.constData() + from, i - from);
      array += QLatin1Char('\\');
      // from stays on the escaped character itself, which is then copied with the next stretch:
      // a"b becomes a\"b.
      from = i;
    }
    array.append(text.constData() + from, text.size() - from);
    array += QLatin1Char('"');
  };
  for (const Adding& a : runs) {
    const QVariantList run = runValues(a.r, a.json, a.recording, a.report);
    for (int c = 0; c < kRunColumns; ++c) append(runColumns[c], run[c]);
    const std::vector<MeasurementRow> rows = measurementRows(a.r);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const QVariantList m = measurementValues(a.r, rows[i], static_cast<int>(i), run);
      for (int c = 0; c < kMeasurementOwnColumns; ++c) append(measurementColumns[c], m[c]);
    }
  }
  // Nothing to insert is a success with no ids, and needs no trip to the server.
  if (runs.empty()) return std::vector<std::string>{};
  // A server's text never holds one.
  if (nul) {
    // One such text refuses the whole call, not just its run; in addAll the batch is then rolled
    // back.
    if (why) *why = QStringLiteral("a text holds a NUL character, which the server cannot store");
    return std::nullopt;
  }
  const auto unnest = [](const char* const types[], int n) {
    // unnest sets its arrays side by side, element i of each making row i, so they have to be
    // equally long; the loops above add one element to each column for each row. The casts give
    // the bound texts their array types.
    QStringList args;
    for (int c = 0; c < n; ++c) args << QStringLiteral("CAST(? AS %1[])").arg(QLatin1String(types[c]));
    return QStringLiteral("unnest(") + args.join(QStringLiteral(", ")) + QLatin1Char(')');
  };
  static const char* const runTypes[kRunColumns] = {"text", "text", "text", "text", "text", "text",
                                                    "text", "text", "text", "text", "text", "integer",
                                                    "integer", "integer", "text", "text", "text"};
  // A measurement's own columns; its run's it takes from the run's row.
  static const char* const measurementTypes[kMeasurementOwnColumns] = {
      "text", "integer", "text", "text", "text", "float8", "float8", "float8",
      "float8", "float8", "bigint", "float8", "float8", "text", "text"};
  // The values of the runs taken only: a run there already keeps its own.
  const QString sql =
      QStringLiteral("WITH ins AS (INSERT INTO runs (%1) SELECT * FROM %2 ON CONFLICT (id) DO NOTHING RETURNING id, serial, "
                     "script, bench, firmware, start_time, attempt, outcome), m AS (INSERT INTO measurements (%3) SELECT v.*, "
                     "ins.serial, ins.script, ins.bench, ins.firmware, ins.start_time, ins.attempt, ins.outcome FROM %4 "
                     "AS v (%5), ins WHERE ins.id = v.run) SELECT id FROM ins")
          .arg(QLatin1String(kRunColumnNames), unnest(runTypes, kRunColumns), QLatin1String(kMeasurementColumnNames),
               unnest(measurementTypes, kMeasurementOwnColumns),
               QString::fromLatin1(kMeasurementColumnNames).section(QLatin1Char(','), 0, kMeasurementOwnColumns - 1));
  // In the statement above, the final SELECT reads only ins, yet PostgreSQL carries out the insert
  // in m all the same. Measurements whose run was not inserted find no partner in ins and are
  // dropped.
  QSqlQuery query(QSqlDatabase::database(connection_));
  query.setForwardOnly(true);
  if (!query.prepare(sql)) {
    if (why) *why = sqlError(query.lastError());
    return std::nullopt;
  }
  // Run columns first, then measurement columns, as the question marks stand in the statement.
  // Runs without measurements leave the second group empty, and "{}" is then an array of no
  // elements.
  for (std::vector<QString>* columns : {&runColumns, &measurementColumns})
    for (QString& column : *columns) query.addBindValue(column.isEmpty() ? QStringLiteral("{}") : column + QLatin1Char('}'));
  if (!query.exec()) {
    if (why) *why = sqlError(query.lastError());
    return std::nullopt;
  }
  std::vector<std::string> added;
  while (query.next()) added.push_back(str(query.value(0)));
  return added;
}

// All or nothing: the answer has one entry for each record, in the order given, and a record that
// cannot be stored takes the whole batch back with it.
std::optional<std::vector<Added>> Library::addAll(const std::vector<Incoming>& records, QString* why) {
  if (!beginBatch(why)) return std::nullopt;
  const auto fail = [this] {
    // The rollback gets no why, so it cannot overwrite the reason already noted.
    endBatch(false, nullptr);
    return std::nullopt;
  };
  std::vector<std::optional<Added>> got(records.size());
  if (postgres_) {
    // Each id once in the statement; a record again within the batch, and
    // one there already, are settled one by one below.
    std::vector<Adding> runs;
    std::vector<std::string> ids;
    const std::string none;
    for (const Incoming& in : records)
      if (!in.record.runId.empty() && std::find(ids.begin(), ids.end(), in.record.runId) == ids.end()) {
        // A record without an id is left out of the statement; add refuses it further down, which
        // undoes the batch.
        ids.push_back(in.record.runId);
        runs.push_back({in.record, in.json, none, none});
      }
    const std::optional<std::vector<std::string>> added = addInOneStatement(runs, why);
    if (!added) return fail();
    for (std::size_t i = 0; i < records.size(); ++i) {
      // With records A, A, B and A new to the library, the first A is marked New and leaves ids.
      // The second is no longer found there, so add compares it with the row just written.
      const auto at = std::find(ids.begin(), ids.end(), records[i].record.runId);
      if (at != ids.end() && std::find(added->begin(), added->end(), *at) != added->end()) {
        got[i] = Added::New;
        ids.erase(at);  // a second copy is no longer new
      }
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (got[i]) continue;
    // On SQLite each record comes this way. batch_ is set, so add writes inside the open
    // transaction and does not try the single statement again.
    got[i] = add(records[i].record, records[i].json, "", "", why);
    if (!got[i]) return fail();
  }
  if (!endBatch(true, why)) return std::nullopt;
  std::vector<Added> out;
  // No entry is empty here, since the loop above returns at the first record that add could not
  // settle.
  for (const std::optional<Added>& a : got) out.push_back(*a);
  return out;
}

bool Library::beginBatch(QString* why) {
  QSqlDatabase db = QSqlDatabase::database(connection_);
  if (batch_ || !db.transaction()) {
    if (why) *why = batch_ ? QStringLiteral("a batch is already open") : sqlError(db.lastError());
    return false;
  }
  // Set only after the transaction has begun; when it could not begin, add goes on opening its
  // own.
  batch_ = true;
  return true;
}

bool Library::endBatch(bool commit, QString* why) {
  if (!batch_) return false;
  // Cleared before the result is known, so the batch counts as over even when the commit fails.
  batch_ = false;
  QSqlDatabase db = QSqlDatabase::database(connection_);
  if (commit ? db.commit() : db.rollback()) return true;
  if (why) *why = sqlError(db.lastError());
  return false;
}

long long Library::count(const Filter& f, QString* why) const {
  QVariantList values;
  QSqlQuery query(QSqlDatabase::database(connection_));
  // whereOf fills values while the text is being built, and || goes from left to right, so exec
  // finds them complete. A failure answers -1, apart from a true count of 0.
  if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM runs r") + whereOf(f, values)) || !exec(query, values, why) ||
      !query.next())
    return -1;
  return query.value(0).toLongLong();
}

std::vector<std::string> Library::firmwares() const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  std::vector<std::string> out;
  // A failed question gives an empty list, the same answer as a library whose runs name no
  // firmware.
  if (!query.exec(QStringLiteral("SELECT DISTINCT firmware FROM runs WHERE firmware IS NOT NULL ORDER BY firmware"))) return out;
  while (query.next()) out.push_back(str(query.value(0)));
  return out;
}

bool Library::contains(const std::string& runId) const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  query.prepare(QStringLiteral("SELECT 1 FROM runs WHERE id = ?"));
  // False can also mean that the question failed; no reason is passed on.
  return exec(query, {q(runId)}, nullptr) && query.next();
}

std::vector<RunRow> Library::history(const Filter& f, const Order& order, int limit, int offset, QString* why) const {
  // Indexed by order.column, so the entries have to follow the values it can take. A column name
  // cannot be bound as a value, which is why it is picked from fixed texts.
  static const char* const columns[] = {"r.start_time", "r.serial",   "r.attempt", "r.script", "r.outcome",
                                        "r.end_time",   "r.checks_inside", "r.bench", "r.operator", "r.firmware"};
  const char* dir = order.descending ? " DESC" : " ASC";
  QVariantList values;
  // The record column is left out, as it carries a whole run's JSON; recordOf fetches it for one
  // run. After the chosen column, start time and id settle ties, so pages taken one after another
  // neither repeat nor skip a run while the table stays unchanged.
  QString sql = QStringLiteral(
                    "SELECT r.id, r.serial, r.part, r.firmware, r.operator, r.bench, r.script, r.start_time, "
                    "r.end_time, r.outcome, r.recording, r.report, r.attempt, r.checks, r.checks_inside FROM runs r") +
                whereOf(f, values) + QStringLiteral(" ORDER BY %1%2, r.start_time%2, r.id")
                                         .arg(QLatin1String(columns[order.column]), QLatin1String(dir));
  // A negative limit asks for all rows, and the offset is then ignored.
  if (limit >= 0) sql += QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(std::max(0, offset));
  QSqlQuery query(QSqlDatabase::database(connection_));
  std::vector<RunRow> rows;
  if (!select(query, sql, values, why)) return rows;
  while (query.next()) {
    RunRow row;
    // Columns are read by their place in the SELECT above, so the two lists have to change
    // together.
    row.id = str(query.value(0));
    row.serial = str(query.value(1));
    row.part = str(query.value(2));
    row.firmware = str(query.value(3));
    row.operatorName = str(query.value(4));
    row.bench = str(query.value(5));
    row.script = str(query.value(6));
    row.start = str(query.value(7));
    row.end = str(query.value(8));
    row.outcome = str(query.value(9));
    row.recording = str(query.value(10));
    row.report = str(query.value(11));
    row.attempt = query.value(12).toInt();
    row.checks = query.value(13).toInt();
    row.checksInside = query.value(14).toInt();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TrendPoint> Library::trend(const std::string& name, const Filter& f, QString* why) const {
  // The name goes in first because its condition, handed over in parts, holds the first question
  // mark of the clause.
  QVariantList values{q(name)};
  // The index measurements_by_name holds every column read, filtered or sorted on here, and after
  // the name it is in this sort order, so the rows can come from it without a join or a sort. A
  // further column would send the reader to the table.
  const QString sql = QStringLiteral(
                          "SELECT m.run, m.serial, m.start_time, m.firmware, m.attempt, m.value, m.low, m.high, "
                          "m.outcome, m.run_outcome FROM measurements m") +
                      whereOf(f, values, true, {QStringLiteral("m.name = ?")}) +
                      QStringLiteral(" ORDER BY m.start_time, m.run, m.seq");
  // An SQL failure comes back as an empty list with why, not as nothing, so it is not asked a
  // second time. Only a connection without a usable handle goes on to Qt's reader.
  if (!postgres_)
    if (std::optional<std::vector<TrendPoint>> points = trendFromSqlite(sql, values, why)) return std::move(*points);
  QSqlQuery query(QSqlDatabase::database(connection_));
  std::vector<TrendPoint> points;
  if (!select(query, sql, values, why)) return points;
  while (query.next()) {
    if (query.value(5).isNull()) continue;  // no value (a point nothing was received for)
    TrendPoint p;
    // trendFromSqlite fills the same fields from the same column numbers; a change to the SELECT
    // has to be made in both.
    p.runId = str(query.value(0));
    p.serial = str(query.value(1));
    p.start = str(query.value(2));
    p.firmware = str(query.value(3));
    p.attempt = query.value(4).toInt();
    p.value = query.value(5).toDouble();
    p.low = optReal(query.value(6));
    p.high = optReal(query.value(7));
    p.outcome = str(query.value(8));
    p.runOutcome = str(query.value(9));
    points.push_back(std::move(p));
  }
  return points;
}

// The same question read through SQLite's own interface, on the driver's
// connection (the same library, the same transaction): a trend reads a
// hundred thousand rows, and Qt SQL would make each of their values a
// QVariant and each text a QString first, two thirds of the time. Nothing
// when the driver's connection cannot be had.
std::optional<std::vector<TrendPoint>> Library::trendFromSqlite(const QString& sql, const QVariantList& values,
                                                                QString* why) const {
  const QVariant handle = QSqlDatabase::database(connection_).driver()->handle();
  // The driver hands out its connection inside a QVariant. The type name is checked first, because
  // the cast below would read another type's bytes as a pointer.
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return std::nullopt;
  sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
  if (!db) return std::nullopt;
  sqlite3_stmt* st = nullptr;
  const QByteArray text = sql.toUtf8();
  std::vector<TrendPoint> points;
  points.reserve(4096);
  const auto fail = [&]() -> std::optional<std::vector<TrendPoint>> {
    // The message is copied before the statement is finalized, while it still belongs to this
    // failure. Finalizing a null statement does nothing, so a failed prepare can come here too.
    if (why) *why = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return std::vector<TrendPoint>{};
  };
  if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) return fail();
  for (int i = 0; i < values.size(); ++i) {
    const QByteArray v = values[i].toString().toUtf8();
    // Parameters count from 1, so values[0] goes to number 1. SQLITE_TRANSIENT makes SQLite take
    // its own copy, as v is gone at the end of each turn while the statement runs later.
    if (sqlite3_bind_text(st, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) return fail();
  }
  const auto textAt = [st](int column) {
    // The text is asked for before its length, because reading it may convert the value and the
    // length has to be that of the converted text. NULL gives a null pointer and becomes an empty
    // string, as in str.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, column))) : std::string();
  };
  const auto realAt = [st](int column) {
    // SQLite reads a NULL as 0.0, so the type is looked at first; a missing bound would otherwise
    // pass for a bound of 0.
    return sqlite3_column_type(st, column) == SQLITE_NULL ? std::nullopt
                                                         : std::optional<double>(sqlite3_column_double(st, column));
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (sqlite3_column_type(st, 5) == SQLITE_NULL) continue;  // no value (a point nothing was received for)
    TrendPoint p;
    p.runId = textAt(0);
    p.serial = textAt(1);
    p.start = textAt(2);
    p.firmware = textAt(3);
    p.attempt = sqlite3_column_int(st, 4);
    p.value = sqlite3_column_double(st, 5);
    p.low = realAt(6);
    p.high = realAt(7);
    p.outcome = textAt(8);
    p.runOutcome = textAt(9);
    points.push_back(std::move(p));
  }
  // The loop ends at the first answer that is not a row. Only SQLITE_DONE means that all were
  // read; after another code the points gathered so far are dropped, so a partial trend is not
  // taken for a whole one.
  if (rc != SQLITE_DONE) return fail();
  sqlite3_finalize(st);
  return points;
}

std::vector<std::string> Library::measurementNames(QString* why) const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  query.setForwardOnly(true);
  std::vector<std::string> names;
  // Checks, measures and points are listed together, the points under the names
  // pointMeasurementName gave them, so each name can be passed to trend as it is.
  if (!query.exec(QStringLiteral("SELECT DISTINCT name FROM measurements ORDER BY name"))) {
    if (why) *why = sqlError(query.lastError());
    return names;
  }
  while (query.next()) names.push_back(str(query.value(0)));
  return names;
}

int Library::attemptsBefore(const std::string& script, const std::string& serial) const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  // Runs count whatever their outcome, so the run about to be numbered must not be stored yet. An
  // empty serial gives 0, since it is stored as NULL, which equals nothing; a failed question
  // gives 0 as well.
  query.prepare(QStringLiteral("SELECT COUNT(*) FROM runs WHERE script = ? AND serial = ?"));
  if (!exec(query, {q(script), q(serial)}, nullptr) || !query.next()) return 0;
  return query.value(0).toInt();
}

QByteArray Library::recordOf(const std::string& runId) const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  query.prepare(QStringLiteral("SELECT record FROM runs WHERE id = ?"));
  if (!exec(query, {q(runId)}, nullptr) || !query.next()) return {};
  // This is the text as compact stored it, so a record that came on several lines is returned on
  // one. An unknown id gives an empty array.
  return query.value(0).toString().toUtf8();
}

bool Library::queueForBroker(const std::string& runId, const QByteArray& recordJson, QString* why) {
  QSqlQuery query(QSqlDatabase::database(connection_));
  // Queuing an id again succeeds but keeps the first text and time, so the record does not lose
  // its place in the queue.
  query.prepare(QStringLiteral("INSERT INTO outbox (id, queued, record) VALUES (?, ?, ?) ON CONFLICT (id) DO NOTHING"));
  return exec(query, {q(runId), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), compact(recordJson)}, why);
}

bool Library::acknowledgedByBroker(const std::string& runId) {
  QSqlQuery query(QSqlDatabase::database(connection_));
  query.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
  // True also when the id was not queued, as deleting no row is no error; a repeated
  // acknowledgement does no harm.
  return exec(query, {q(runId)}, nullptr);
}

std::vector<std::pair<std::string, QByteArray>> Library::outbox() const {
  QSqlQuery query(QSqlDatabase::database(connection_));
  std::vector<std::pair<std::string, QByteArray>> out;
  // The queued times are UTC texts of one form, so their text order is their time order, and the
  // id settles ties. Reading removes nothing: a record stays until acknowledgedByBroker deletes
  // it.
  if (!query.exec(QStringLiteral("SELECT id, record FROM outbox ORDER BY queued, id"))) return out;
  while (query.next()) out.emplace_back(str(query.value(0)), query.value(1).toString().toUtf8());
  return out;
}

double TrendStats::yield() const {
  // 45 units of 50 passing at their first run give 0.9. Without units the answer is NaN, which
  // cannot be mistaken for a yield of 0.
  return units ? static_cast<double>(firstPassed) / static_cast<double>(units) : std::numeric_limits<double>::quiet_NaN();
}

double TrendStats::cpk() const {
  // Written as !(std > 0) so that a NaN is caught along with 0; std <= 0 would be false for it.
  // Without a bound there is no distance to measure.
  if (!(std > 0) || !std::isfinite(std) || (!low && !high)) return std::numeric_limits<double>::quiet_NaN();
  // The distance from the mean to the nearer bound, in units of three standard deviations. Mean
  // 5.0, std 0.1 and bounds 4.4 and 5.3 give 1.0 above and 2.0 below, so 1.0. A single bound
  // decides alone, and a mean beyond a bound gives a negative result.
  double c = std::numeric_limits<double>::infinity();
  if (high) c = std::min(c, (*high - mean) / (3 * std));
  if (low) c = std::min(c, (mean - *low) / (3 * std));
  return c;
}

TrendStats trendStats(const std::vector<TrendPoint>& points) {
  TrendStats s;
  s.std = std::numeric_limits<double>::quiet_NaN();
  results::Accumulator acc;
  // Each unit's first run among the points (oldest first): did it pass?
  std::unordered_map<std::string, bool> firstRun;
  for (const TrendPoint& p : points) {
    acc.add(p.value);
    // The last point that has a bound decides, which is the newest when the points come oldest
    // first. Both bounds are replaced together, so the low of one run is never paired with the
    // high of another.
    if (p.low || p.high) {
      s.low = p.low;
      s.high = p.high;
    }
    // A run without a serial cannot be tied to others, so it counts as a unit of its own under its
    // run id. For a known serial the first entry stays: a unit that failed and then passed is one
    // unit that did not pass first.
    if (p.serial.empty())
      firstRun.emplace("run:" + p.runId, p.runOutcome == "passed");
    else
      firstRun.try_emplace(p.serial, p.runOutcome == "passed");
  }
  const results::Stats st = acc.stats(0, 0);
  s.n = st.n;
  // No points leave no mean; NaN says so where a number would look measured.
  s.mean = st.n ? st.mean : std::numeric_limits<double>::quiet_NaN();
  s.std = st.std;
  s.units = firstRun.size();
  // A bool adds 1 or 0, so this counts the units whose first run passed.
  for (const auto& [unit, passed] : firstRun) s.firstPassed += passed;
  return s;
}

}  // namespace library
