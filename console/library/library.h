#pragma once
// The test library: every run's record kept with the unit it tested, in a
// database a program someone else wrote can read. On the bench an embedded
// SQLite file (WAL mode); across a lab a PostgreSQL server
// (postgresql://USER@HOST[:PORT]/DATABASE), through Qt SQL.
//
//   runs(id, serial, part, firmware, operator, bench, script, script_sha256,
//        start_time, end_time, outcome, attempt, checks, checks_inside,
//        recording, report, record)        one row a run; `record` the whole
//                                          test record (JSON); times UTC ISO 8601
//   measurements(run, seq, name, kind, quantity, value, mean, min, max, std,
//        n, low, high, unit, outcome)      one row a measurement ('measure'),
//                                          check ('check') and point value
//                                          ('point', named "LABEL (quantity)")
//   conflicts(id, received, record)        a record that came again under a
//                                          known id with another content: kept
//                                          aside, never over the first
//
// A run goes in once: adding a record whose id is there already changes
// nothing. Records are never edited or deleted. On a server, texts compare
// byte by byte (COLLATE "C", SQLite's order), and a measurement's run is not
// a declared foreign key: a run and its rows go in by one statement.
//
// Threads: Qt SQL's rule, one connection per thread. A Library is opened,
// used and destroyed on one thread; another thread opens its own.

#include <QString>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results.h"

namespace library {

// Which runs a question is about; empty fields do not filter.
struct Filter {
  std::string serial;    // exact
  std::string script;    // the script's file name, exact
  std::string outcome;   // passed, failed, aborted, error
  std::string firmware;  // exact
  std::string bench;     // exact
  std::string since, until;  // UTC ISO 8601 dates or times; a date alone as `until` takes its whole day
  std::string text;      // contained in the serial or the script's name (the window's search)
};

// A run as the history lists it.
struct RunRow {
  std::string id, serial, part, firmware, operatorName, bench, script, start, end, outcome, recording, report;
  int attempt = 0, checks = 0, checksInside = 0;
};

// One measurement of one run, as a trend takes it.
struct TrendPoint {
  std::string runId, serial, start, firmware;
  int attempt = 0;
  double value = 0;
  std::optional<double> low, high;
  std::string outcome;     // the measurement's: passed, failed, or empty (not a check)
  std::string runOutcome;  // the run's
};

enum class Added { New, AlreadyThere, Conflict };

class Library {
 public:
  // Opens `where` (a file path, created with its tables when missing, or a
  // postgresql:// address); read-only opens nothing it would have to create.
  // Null and why when it cannot.
  static std::unique_ptr<Library> open(const QString& where, bool readOnly, QString* why);
  // How long a read-only connection's statement may run at a server.
  static constexpr int kReaderStatementTimeoutMs = 5000;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The record in one transaction; `recordJson` is its JSON as written
  // beside the recording. Nothing (and why) when it cannot be written.
  std::optional<Added> add(const results::Record& r, const QByteArray& recordJson, const std::string& recording,
                           const std::string& report, QString* why);
  // Many records in one transaction (an import, a generator): add() between
  // the two joins it instead of making its own; a failed add() leaves the
  // caller to end the batch with `commit = false`.
  bool beginBatch(QString* why);
  bool endBatch(bool commit, QString* why);
  // Records received together (a collector's), in one transaction, a
  // server's in one statement: what became of each, in their order, or
  // nothing (and why) when the transaction failed and nothing was written.
  struct Incoming {
    results::Record record;
    QByteArray json;
  };
  std::optional<std::vector<Added>> addAll(const std::vector<Incoming>& records, QString* why);
  bool contains(const std::string& runId) const;
  // In `order` (newest first by default); at most `limit` rows (all when
  // negative) from `offset`.
  struct Order {
    enum Column { Start, Serial, Attempt, Script, Outcome, Duration, Checks, Bench, Operator, Firmware };
    Column column = Start;
    bool descending = true;
  };
  std::vector<RunRow> history(const Filter& f, int limit = -1, int offset = 0, QString* why = nullptr) const {
    return history(f, Order{}, limit, offset, why);
  }
  std::vector<RunRow> history(const Filter& f, const Order& order, int limit, int offset, QString* why = nullptr) const;
  // How many runs the filter takes.
  long long count(const Filter& f, QString* why = nullptr) const;
  // The firmware versions kept, sorted.
  std::vector<std::string> firmwares() const;
  // One measurement (by name) across the filtered runs, oldest first.
  std::vector<TrendPoint> trend(const std::string& name, const Filter& f, QString* why = nullptr) const;
  // The names of every measurement kept, sorted.
  std::vector<std::string> measurementNames(QString* why = nullptr) const;
  // Runs of `script` on `serial` already kept.
  int attemptsBefore(const std::string& script, const std::string& serial) const;
  // The whole record of a run, as it was added.
  QByteArray recordOf(const std::string& runId) const;
  // The outbox: records kept for the broker until it has acknowledged them.
  bool queueForBroker(const std::string& runId, const QByteArray& recordJson, QString* why);
  bool acknowledgedByBroker(const std::string& runId);
  std::vector<std::pair<std::string, QByteArray>> outbox() const;  // oldest first
  bool isPostgres() const { return postgres_; }
  QString where() const { return where_; }

 private:
  Library(QString connection, QString where, bool postgres);
  bool createTables(QString* why);
  // A server's one-statement add of runs with distinct ids: the ids added
  // (the others were there already), nothing on an error.
  struct Adding {
    const results::Record& r;
    const QByteArray& json;
    const std::string& recording;
    const std::string& report;
  };
  std::optional<std::vector<std::string>> addInOneStatement(const std::vector<Adding>& runs, QString* why);
  std::optional<std::vector<TrendPoint>> trendFromSqlite(const QString& sql, const QVariantList& values, QString* why) const;
  QString connection_, where_;
  bool postgres_ = false;
  bool sqliteWriter_ = false;  // a SQLite file opened to write: it checkpoints its log as it closes
  bool batch_ = false;
};

// The bench's library when none is named: the user's data folder
// ($XDG_DATA_HOME/Brenvik/essais.sqlite, else ~/.local/share/Brenvik/…).
QString defaultLibraryPath();

// The name a point's value is kept under: "V=12 (speed)".
std::string pointMeasurementName(const std::string& label, const std::string& quantity);

// A trend's figures over its points.
struct TrendStats {
  std::size_t n = 0;
  double mean = 0, std = 0;  // sample deviation (n − 1); NaN under two values
  std::optional<double> low, high;  // the bounds of the newest point that has them
  // Units seen (a run without a serial is a unit of its own), and those
  // whose first run among the points passed.
  std::size_t units = 0, firstPassed = 0;
  double yield() const;  // firstPassed / units; NaN without units
  // min((USL − μ)/3σ, (μ − LSL)/3σ) over the bounds given; NaN without a
  // bound or a deviation.
  double cpk() const;
};
TrendStats trendStats(const std::vector<TrendPoint>& points);

// The trend's figures for each firmware version among its points (a run
// without one under ""), in the versions' order.
std::vector<std::pair<std::string, TrendStats>> statsByFirmware(const std::vector<TrendPoint>& points);

// A histogram of the values: `bins` equal bins from the least to the
// greatest (one bin when they are all equal); empty without values.
struct Bin {
  double from = 0, to = 0;
  int count = 0;
};
std::vector<Bin> histogram(const std::vector<double>& values, int bins);
// Sturges' rule: 1 + log2(n), at least 1.
int sturgesBins(std::size_t n);

// A recording made before runs had ids: a stable id from its content (a
// name-based UUID of its bytes' SHA-256), the same at every import.
std::string contentRunId(const QByteArray& sha256);

}  // namespace library
