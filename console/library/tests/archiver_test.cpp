/*
 * Checks that an archiver takes records into a library on a thread of its own and that a record
 * the library refuses is kept for later. A record goes in with add, whose callback gets the
 * outcome; drain waits for the work, and the library is then opened again to see which ids it
 * holds. A refused record is followed from its JSON file in the waiting folder, past an archiver
 * of another library, to the next archiver of its own. Each archiver lives in an inner scope, so
 * it is gone before the files are looked at again.
 */
#include "archiver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <future>

#include "library.h"

namespace {

// Only the id varies, so two calls with one id give the same content: a repeat, not a conflict.
results::Record aRun(const std::string& id) {
  results::Record r;
  r.runId = id;
  r.serial = "SN-7";
  r.script = "recette.js";
  r.start = r.end = "2026-12-17T10:00:00.000Z";
  return r;
}

library::ArchiveJob job(const results::Record& r) { return {r, results::recordJson(r), "/data/run.csv", ""}; }

// A library that does not open gives an empty list, just as one without runs does.
std::vector<std::string> runIds(const QString& where) {
  std::vector<std::string> ids;
  QString why;
  const auto lib = library::Library::open(where, true, &why);
  if (!lib) return ids;
  for (const auto& row : lib->history({})) ids.push_back(row.id);
  return ids;
}

// Added from another thread, answered on the archiver's.
TEST(Archiver, takesARecordInOffTheCallersThread) {
  QTemporaryDir dir;
  const QString where = dir.filePath("lib/essais.sqlite");  // its folder made as needed
  std::promise<std::pair<library::Archived, std::thread::id>> answered;
  {
    library::Archiver a(where, dir.filePath("attente"));
    a.add(job(aRun("c0000000-0000-4000-8000-000000000001")), [&](const library::Archived& got) {
      answered.set_value({got, std::this_thread::get_id()});
    });
    ASSERT_TRUE(a.drain(std::chrono::seconds(10)));
    // No callback this time, as the promise can be set only once. The id must still come out once
    // in the list below.
    a.add(job(aRun("c0000000-0000-4000-8000-000000000001")));
  }
  const auto [got, thread] = answered.get_future().get();
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text.toStdString(), "archiv\u00e9");
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(runIds(where), std::vector<std::string>{"c0000000-0000-4000-8000-000000000001"});
}

// A library that cannot be written loses nothing: the record waits, and the
// next archiver for that library takes it in; another library's waiting
// records are left where they are.
TEST(Archiver, aRecordTheLibraryCannotTakeWaitsAndIsTakenInAtTheNextStart) {
  QTemporaryDir dir;
  const QString where = dir.filePath("essais.sqlite");
  const QString waiting = dir.filePath("attente");
  struct Case {
    const char* what;
    std::function<void()> breakIt, mendIt;
  };
  // Kept outside the lambdas because the lock must last from breakIt to mendIt, while the archiver
  // tries to write.
  std::unique_ptr<QSqlDatabase> holder;
  const Case cases[] = {
      {"a folder where the file should be", [&] { QDir().mkpath(where); }, [&] { QDir(where).removeRecursively(); }},
      {"locked by another writer",
       [&] {
         library::Library::open(where, false, nullptr);  // the tables
         holder = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase("QSQLITE", "holder"));
         holder->setDatabaseName(where);
         ASSERT_TRUE(holder->open());
         QSqlQuery(*holder).exec("BEGIN EXCLUSIVE");
       },
       [&] {
         QSqlQuery(*holder).exec("ROLLBACK");
         holder->close();
         // The handle goes before removeDatabase, which expects no connection object still in use.
         holder.reset();
         QSqlDatabase::removeDatabase("holder");
       }},
  };
  int n = 0;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string id = "d0000000-0000-4000-8000-00000000000" + std::to_string(++n);
    c.breakIt();
    library::Archived got;
    {
      library::Archiver a(where, waiting);
      a.add(job(aRun(id)), [&](const library::Archived& x) { got = x; });
      // The callback writes got on the archiver's thread; the checks read it only after drain and
      // the archiver's end.
      ASSERT_TRUE(a.drain(std::chrono::seconds(10)));
    }
    EXPECT_FALSE(got.ok) << c.what;
    EXPECT_TRUE(got.text.startsWith(QStringLiteral("non archiv\u00e9 : "))) << got.text.toStdString();
    EXPECT_TRUE(got.text.endsWith(QStringLiteral("(repris au prochain d\u00e9marrage)"))) << got.text.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(waiting).filePath(QString::fromStdString(id) + ".json"))) << c.what;
    c.mendIt();
    // Another library's archiver leaves it waiting.
    {
      library::Archiver other(dir.filePath("autre.sqlite"), waiting);
      ASSERT_TRUE(other.drain(std::chrono::seconds(10)));
      EXPECT_EQ(other.takenFromWaiting(), 0);
    }
    {
      library::Archiver a(where, waiting);
      ASSERT_TRUE(a.drain(std::chrono::seconds(10)));
      // Still 1 in the second round, as the first round's file has left the folder by then.
      EXPECT_EQ(a.takenFromWaiting(), 1) << c.what;
    }
    expected.insert(expected.begin(), id);
    EXPECT_FALSE(QFile::exists(QDir(waiting).filePath(QString::fromStdString(id) + ".json"))) << c.what;
  }
  std::vector<std::string> got = runIds(where);
  // Both runs have the same start, so their order in the history proves nothing; sorting compares
  // the ids alone.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(runIds(dir.filePath("autre.sqlite")).empty());
}

}  // namespace
