/*
 * Checks a run library kept in a SQLite file, from adding records to filtering, statistics and
 * refused openings. The fixture opens a new library in a temporary folder, and its add helper
 * insists on the New answer, so the expectations that follow start from known content. What went
 * in is read back through the library's own calls and, where the stored rows matter, through a
 * second SQLite connection on the same path. The statistics are also checked on points made by
 * hand, with no database behind them. The last test depends on the order in which writer and
 * reader close.
 */
#include "library.h"
#include "add_all_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cmath>

namespace {

using library::Filter;
using library::Library;

// A record as a run leaves it: one check, one plain measurement, one point.
results::Record record(const std::string& id, const std::string& serial, const std::string& start,
                       results::Outcome outcome, double current, const std::string& firmware = "1.0") {
  // The outcome is set by hand and does not follow from the current, so a test that wants a failed
  // run says so itself.
  results::Record r;
  r.runId = id;
  r.serial = serial;
  r.part = "M-200";
  r.firmware = firmware;
  r.operatorName = "Anne";
  r.bench = "banc-1";
  r.script = "recette.js";
  r.start = start;
  r.end = start;
  r.outcome = outcome;
  // With a single value added, both measurements carry it: a current of 12.5 is later read back as
  // 12.5 A and as 12.5 km/h. The bounds 0 to 20 make the first one a check; without bounds the
  // second stays a plain measurement.
  results::Accumulator a;
  a.add(current);
  r.measurements.push_back(results::measurement("courant", "battery_current", "A", a.stats(1, 2), 0.0, 20.0));
  r.measurements.push_back(results::measurement("vitesse", "speed", "km/h", a.stats(2, 3), std::nullopt, std::nullopt));
  // The point's two values become two more rows, so one record gives four rows in the measurements
  // table. The tests that count rows rely on that four.
  results::Point p;
  p.label = "V=12";
  p.voltageSet = 12;
  p.values = {{"speed", 31.5, 0.2, 80}, {"battery_current", 4.0, 0.1, 80}};
  r.points.push_back(p);
  return r;
}

// One number a query answers, through a connection of its own.
int count(const QString& path, const char* sql) {
  // Stays at -1 if the opening, the query or its first row fails, so a failure cannot pass for a
  // count of zero.
  int n = -1;
  {
    // The inner block ends the query and the handle before removeDatabase, because Qt wants
    // nothing still using a connection when its name is removed. The name also keeps this
    // connection apart from others open at that moment.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(sql) && q.next()) n = q.value(0).toInt();
    }
  }
  QSqlDatabase::removeDatabase("count");
  return n;
}

// Gives each test a library of its own. Since the folder is new each time, ids and counts from one
// test cannot reach another.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes the test framework skip the test body, so the tests can use
    // lib_ without checking it.
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("essais.sqlite");
    QString why;
    lib_ = Library::open(path_, false, &why);
    ASSERT_TRUE(lib_) << why.toStdString();
  }
  // Adds a record that must be new. A recording path is made up from the run id, and the tests
  // compare that text without any such file being there.
  void add(const results::Record& r) {
    QString why;
    const auto added = lib_->add(r, results::recordJson(r), "/tmp/" + r.runId + ".csv", "", &why);
    ASSERT_TRUE(added) << why.toStdString();
    ASSERT_EQ(*added, library::Added::New);
  }
  // Members are destroyed in reverse order, so the library closes its file before the folder that
  // holds it is removed.
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<Library> lib_;
};

TEST_F(LibraryTest, aRunGoesInWithEveryMeasurementAndPointValueAsRows) {
  const results::Record r = record("11111111-1111-4111-8111-111111111111", "SN-1", "2026-12-01T08:00:00.000Z",
                                   results::Outcome::Passed, 12.5);
  add(r);
  const auto runs = lib_->history({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].serial, "SN-1");
  EXPECT_EQ(runs[0].part, "M-200");
  EXPECT_EQ(runs[0].operatorName, "Anne");
  EXPECT_EQ(runs[0].outcome, "passed");
  // The single check is the current, and 12.5 lies within 0 to 20, so one of one is inside. The
  // measurement without bounds and the point's values do not count as checks.
  EXPECT_EQ(runs[0].checks, 1);
  EXPECT_EQ(runs[0].checksInside, 1);
  EXPECT_EQ(runs[0].recording, "/tmp/" + r.runId + ".csv");
  // The whole record as it was written.
  EXPECT_EQ(QJsonDocument::fromJson(lib_->recordOf(r.runId)), QJsonDocument::fromJson(results::recordJson(r)));

  // Reads the table itself, because history shows a run's summary and not the rows stored under
  // it.
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
  db.setDatabaseName(path_);
  ASSERT_TRUE(db.open());
  {
    QSqlQuery q(db);
    // Sorting on seq gives the order of the record: its measurements first, then the values of its
    // point.
    ASSERT_TRUE(q.exec("SELECT name, kind, quantity, value, low, high, unit, outcome FROM measurements ORDER BY seq"));
    std::vector<std::string> rows;
    while (q.next()) {
      std::string row;
      // A NULL is spelled out so that it cannot be mistaken for an empty text. Numbers take Qt's
      // shortest form, so 20.0 reads as 20 and 4.0 as 4.
      for (int c = 0; c < 8; ++c) row += (c ? "|" : "") + (q.value(c).isNull() ? std::string("NULL") : q.value(c).toString().toStdString());
      rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"courant|check|battery_current|12.5|0|20|A|passed",
                                              "vitesse|measure|speed|12.5|NULL|NULL|km/h|NULL",
                                              "V=12 (speed)|point|speed|31.5|NULL|NULL|km/h|NULL",
                                              "V=12 (battery_current)|point|battery_current|4|NULL|NULL|A|NULL"}));
  }
  // The order matters: the query has ended with its block, then the connection closes, then the
  // handle is emptied, and just then is the name removed.
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase("reader");
}

TEST_F(LibraryTest, aRunAlreadyThereIsNeverDoubledAndAnotherContentUnderItsIdIsKeptAside) {
  const results::Record r = record("22222222-2222-4222-8222-222222222222", "SN-2", "2026-12-01T08:00:00.000Z",
                                   results::Outcome::Passed, 10);
  add(r);
  QString why;
  // The recording path is empty this time, while the first add gave one. The answer is still
  // AlreadyThere, so the path takes no part in telling a repeat from a conflict.
  EXPECT_EQ(lib_->add(r, results::recordJson(r), "", "", &why), library::Added::AlreadyThere);
  results::Record other = r;
  // Changing this one field is enough for the same id to carry different content.
  other.outcome = results::Outcome::Failed;
  EXPECT_EQ(lib_->add(other, results::recordJson(other), "", "", &why), library::Added::Conflict);
  const auto runs = lib_->history({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, "passed");  // the first one stands
  // One point shows that the refused content left no measurement behind that a trend would pick
  // up.
  EXPECT_EQ(lib_->trend("courant", {}).size(), 1u);
  // Exactly one row: the conflicting record is kept here, and the identical repeat before it added
  // none.
  EXPECT_EQ(count(path_, "SELECT COUNT(*) FROM conflicts WHERE id = '22222222-2222-4222-8222-222222222222'"), 1);
  // Four is the first record's two measurements and two point values, so neither later add wrote
  // more.
  EXPECT_EQ(count(path_, "SELECT COUNT(*) FROM measurements"), 4);
  // A record with no id is refused, with why.
  results::Record noId = r;
  noId.runId.clear();
  EXPECT_FALSE(lib_->add(noId, results::recordJson(noId), "", "", &why));
  EXPECT_EQ(why.toStdString(), "a record without a run id");
}

TEST_F(LibraryTest, recordsReceivedTogetherAreEachSettledAsAloneInOneTransaction) {
  // The check is handed the library, a maker whose records differ in nothing but their id, and a
  // counter that reads the file through its own connection.
  checkAddAll(
      *lib_,
      [](const std::string& id) { return record(id, "SN-7", "2026-12-02T08:00:00.000Z", results::Outcome::Passed, 10); },
      [this](const char* sql) { return static_cast<long long>(count(path_, sql)); });
}

TEST_F(LibraryTest, historyFiltersNewestFirst) {
  // The times sit on the edges of 1 December: one second before it, its last millisecond, and the
  // first instant of the next day. A day filter that is off by a little would take in or lose one
  // of them.
  add(record("a0000000-0000-4000-8000-000000000001", "SN-1", "2026-11-30T23:59:59.000Z", results::Outcome::Failed, 25, "1.0"));
  add(record("a0000000-0000-4000-8000-000000000002", "SN-1", "2026-12-01T08:00:00.000Z", results::Outcome::Passed, 12, "1.1"));
  add(record("a0000000-0000-4000-8000-000000000003", "SN-2", "2026-12-01T23:59:59.999Z", results::Outcome::Passed, 11, "1.1"));
  add(record("a0000000-0000-4000-8000-000000000004", "SN_3%", "2026-12-02T00:00:00.000Z", results::Outcome::Aborted, 9, "1.1"));
  struct Case {
    const char* what;
    Filter f;
    std::vector<std::string> serials;  // newest first
  };
  // Builds a filter from a lambda that sets the fields of interest, so the other fields keep their
  // defaults.
  const auto f = [](auto set) {
    Filter x;
    set(x);
    return x;
  };
  // An until given as a bare date takes in the whole day: 23:59:59.999 on 1 December is kept and
  // midnight on the 2nd is not. A since with a time cuts within the day, so 08:00 falls out when
  // it says 12:00.
  const Case cases[] = {
      {"none", {}, {"SN_3%", "SN-2", "SN-1", "SN-1"}},
      {"serial", f([](Filter& x) { x.serial = "SN-1"; }), {"SN-1", "SN-1"}},
      {"outcome", f([](Filter& x) { x.outcome = "passed"; }), {"SN-2", "SN-1"}},
      {"firmware", f([](Filter& x) { x.firmware = "1.0"; }), {"SN-1"}},
      {"a day, whole", f([](Filter& x) { x.since = "2026-12-01"; x.until = "2026-12-01"; }), {"SN-2", "SN-1"}},
      {"since a time", f([](Filter& x) { x.since = "2026-12-01T12:00:00"; }), {"SN_3%", "SN-2"}},
      {"text in the serial, any case", f([](Filter& x) { x.text = "sn-"; }), {"SN-2", "SN-1", "SN-1"}},
      {"text with LIKE's wildcards taken as they are", f([](Filter& x) { x.text = "_3%"; }), {"SN_3%"}},
      {"text in the script", f([](Filter& x) { x.text = "RECETTE"; }), {"SN_3%", "SN-2", "SN-1", "SN-1"}},
      {"an unknown bench", f([](Filter& x) { x.bench = "banc-9"; }), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& row : lib_->history(c.f)) got.push_back(row.serial);
    EXPECT_EQ(got, c.serials) << c.what;
  }
  // A page of the newest.
  const auto page = lib_->history({}, 2, 1);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].serial, "SN-2");
  // SN-1 has two runs of this script on record, a failed one and a passed one, and both count. A
  // serial with no runs gives zero.
  EXPECT_EQ(lib_->attemptsBefore("recette.js", "SN-1"), 2);
  EXPECT_EQ(lib_->attemptsBefore("recette.js", "SN-9"), 0);
}

TEST_F(LibraryTest, aTrendGivesItsFiguresAndFirstPassYieldCountsRetestsOnce) {
  // SN-1 failed, then passed on its retest; SN-2 and SN-3 passed at once.
  add(record("b0000000-0000-4000-8000-000000000001", "SN-1", "2026-12-01T08:00:00Z", results::Outcome::Failed, 10));
  add(record("b0000000-0000-4000-8000-000000000002", "SN-1", "2026-12-01T09:00:00Z", results::Outcome::Passed, 12));
  add(record("b0000000-0000-4000-8000-000000000003", "SN-2", "2026-12-01T10:00:00Z", results::Outcome::Passed, 14));
  add(record("b0000000-0000-4000-8000-000000000004", "SN-3", "2026-12-01T11:00:00Z", results::Outcome::Passed, 16));
  const auto points = lib_->trend("courant", {});
  ASSERT_EQ(points.size(), 4u);
  // The reverse of history's order, as a curve over time needs.
  EXPECT_EQ(points.front().value, 10);  // oldest first
  const library::TrendStats s = library::trendStats(points);
  EXPECT_EQ(s.n, 4u);
  EXPECT_DOUBLE_EQ(s.mean, 13);
  // The distances from the mean of 13 are -3, -1, 1 and 3, so the squares sum to 20. Dividing by 3
  // and not 4 makes it the sample deviation, about 2.58.
  const double sd = std::sqrt((9.0 + 1 + 1 + 9) / 3);
  EXPECT_NEAR(s.std, sd, 1e-12);
  // Four runs but three serials. SN-1's first run failed and its later pass does not make up for
  // it, so two of three passed first time.
  EXPECT_EQ(s.units, 3u);
  EXPECT_EQ(s.firstPassed, 2u);
  EXPECT_NEAR(s.yield(), 2.0 / 3, 1e-12);
  // Bounds 0..20: the nearer is 20.
  EXPECT_NEAR(s.cpk(), (20 - 13) / (3 * sd), 1e-12);
  // A point's value under its own name.
  EXPECT_EQ(lib_->trend("V=12 (speed)", {}).size(), 4u);
  Filter one;
  one.serial = "SN-2";
  EXPECT_EQ(lib_->trend("courant", one).size(), 1u);
  // Names come once each, however many runs hold them, and in byte order, which puts the capital V
  // before the small letters.
  EXPECT_EQ(lib_->measurementNames(),
            (std::vector<std::string>{"V=12 (battery_current)", "V=12 (speed)", "courant", "vitesse"}));
}

TEST(TrendStats, cpkNeedsABoundAndADeviation) {
  const auto point = [](double v, std::optional<double> low, std::optional<double> high) {
    library::TrendPoint p;
    p.value = v;
    p.low = low;
    p.high = high;
    p.runId = std::to_string(v);
    return p;
  };
  // With no bound there is nothing to measure a margin against, so the result is NaN and not a
  // number that could be plotted.
  EXPECT_TRUE(std::isnan(library::trendStats({point(1, std::nullopt, std::nullopt), point(3, std::nullopt, std::nullopt)}).cpk()));
  EXPECT_TRUE(std::isnan(library::trendStats({point(2, 0.0, 4.0)}).cpk()));  // one value: no deviation
  // Two equal values have a deviation of zero. NaN is expected here too, not the infinity that a
  // division by zero would give.
  EXPECT_TRUE(std::isnan(library::trendStats({point(2, 0.0, 4.0), point(2, 0.0, 4.0)}).cpk()));
  // Only a low bound: (μ − LSL)/3σ.
  const library::TrendStats low = library::trendStats({point(1, 0.0, std::nullopt), point(3, 0.0, std::nullopt)});
  // The mean of 1 and 3 is 2 and the sample deviation is the square root of 2, so the margin of 2
  // above the low bound gives about 0.47.
  EXPECT_NEAR(low.cpk(), 2 / (3 * std::sqrt(2.0)), 1e-12);
  // With no units the yield is unknown, which must not read as zero percent.
  EXPECT_TRUE(std::isnan(library::trendStats({}).yield()));
}

TEST(LibraryOpen, whatIsNotALibraryIsRefusedWithWhyAndLeftAsItWas) {
  QTemporaryDir dir;
  const QString text = dir.filePath("notes.txt");
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a database, but my notes\n");
  }
  struct Case {
    QString where;
    bool readOnly;
    const char* says;
  };
  // Each case expects a fragment of the message and not its full wording. They cover a file of
  // another kind, a folder, a missing file opened for reading and an address with no server in it.
  const Case cases[] = {
      {text, false, "notes.txt: "},
      {dir.path(), false, "not a file"},
      {dir.filePath("absent.sqlite"), true, "no such library"},
      {"postgresql://", false, "not a postgresql://"},
  };
  for (const Case& c : cases) {
    QString why;
    EXPECT_FALSE(Library::open(c.where, c.readOnly, &why)) << c.where.toStdString();
    EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString();
  }
  // A refused opening must leave no trace: the notes keep their exact bytes, and the missing file
  // has not been created.
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("not a database, but my notes\n"));
  EXPECT_FALSE(QFile::exists(dir.filePath("absent.sqlite")));
}

TEST(LibraryOpen, aContentIdIsStableAndAUuid) {
  const QByteArray sha = QCryptographicHash::hash("rows", QCryptographicHash::Sha256);
  EXPECT_EQ(library::contentRunId(sha), library::contentRunId(sha));
  EXPECT_NE(library::contentRunId(sha), library::contentRunId(QCryptographicHash::hash("other", QCryptographicHash::Sha256)));
  // 36 characters is the written form of a UUID: 32 hexadecimal digits and 4 hyphens. The id comes
  // from the digest alone, so equal content gives an equal id.
  EXPECT_EQ(library::contentRunId(sha).size(), 36u);
}

}  // namespace

namespace {

// The file alone holds every run once its writers have closed, even when a
// window's read-only connection stays open after them (the last to close,
// it cannot fold the log into the file itself): copied without its -wal,
// it still has them all.
TEST_F(LibraryTest, theFileAloneHoldsEveryRunAfterItsWritersCloseWhateverReadsItStill) {
  add(record("b0000000-0000-4000-8000-000000000001", "SN-1", "2026-12-01T08:00:00.000Z", results::Outcome::Passed, 12));
  QString why;
  // Opened while the writer still is, so two connections share the file from here on.
  std::unique_ptr<Library> reader = Library::open(path_, true, &why);
  ASSERT_TRUE(reader) << why.toStdString();
  ASSERT_EQ(reader->count({}), 1);
  // Written after the reader opened, so this run is the one that could still be in the log when
  // the writer closes.
  add(record("b0000000-0000-4000-8000-000000000002", "SN-2", "2026-12-01T09:00:00.000Z", results::Outcome::Failed, 25));
  lib_.reset();  // the writer goes first, as the archiver's connection does
  ASSERT_EQ(reader->count({}), 2);
  const QString copy = dir_.filePath("copie.sqlite");
  // Copies the main file by itself. Both runs counted in the copy must therefore have been in that
  // file already, without help from a log.
  ASSERT_TRUE(QFile::copy(path_, copy));
  EXPECT_FALSE(QFile::exists(copy + "-wal"));
  EXPECT_EQ(count(copy, "SELECT COUNT(*) FROM runs"), 2);
  // The reader has to stay open until the copy is made; closed earlier, it would be the last
  // connection, and SQLite would then fold the log in by itself.
  reader.reset();
}

}  // namespace
