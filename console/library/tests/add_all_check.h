#pragma once
// Records received together, as a collector hands them on: each settled as
// add() would settle it alone, within one batch and against what is there.
// For a SQLite file and a PostgreSQL server alike.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <functional>
#include <string>

#include "library.h"

inline void checkAddAll(library::Library& lib, const std::function<results::Record(const std::string& id)>& make,
                        const std::function<long long(const char* sql)>& count) {
  using library::Added;
  const auto incoming = [](const results::Record& r) { return library::Library::Incoming{r, results::recordJson(r)}; };
  const auto changed = [](results::Record r) {
    r.outcome = results::Outcome::Failed;
    return r;
  };
  const results::Record a = make("aaaaaaaa-0000-4000-8000-000000000001"), c = make("cccccccc-0000-4000-8000-000000000003"),
                        d = make("dddddddd-0000-4000-8000-000000000004");
  // Texts with what quoting is made of: they come back as they went.
  results::Record b = make("bbbbbbbb-0000-4000-8000-000000000002");
  const std::string tricky = "SN \"7\" \\ {a,b} 'x' NULL \u00e9";
  b.serial = tricky;
  b.firmware = "NULL";
  QString why;
  const long long runs0 = count("SELECT COUNT(*) FROM runs"), rows0 = count("SELECT COUNT(*) FROM measurements");
  ASSERT_EQ(lib.add(c, results::recordJson(c), "", "", &why), Added::New) << why.toStdString();
  const long long rowsARun = count("SELECT COUNT(*) FROM measurements") - rows0;
  ASSERT_GT(rowsARun, 0);
  ASSERT_EQ(lib.add(d, results::recordJson(d), "", "", &why), Added::New) << why.toStdString();
  const long long conflicts0 = count("SELECT COUNT(*) FROM conflicts");

  const auto got = lib.addAll({incoming(a), incoming(b), incoming(a), incoming(c), incoming(changed(d)), incoming(changed(a))},
                              &why);
  ASSERT_TRUE(got) << why.toStdString();
  const std::vector<Added> expected{Added::New,          Added::New,      Added::AlreadyThere,
                                    Added::AlreadyThere, Added::Conflict, Added::Conflict};
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs"), runs0 + 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurements"), rows0 + 4 * rowsARun);  // a's once, though it came thrice
  EXPECT_EQ(count("SELECT COUNT(*) FROM conflicts"), conflicts0 + 2);
  EXPECT_EQ(QJsonDocument::fromJson(lib.recordOf(a.runId)), QJsonDocument::fromJson(results::recordJson(a)));
  EXPECT_EQ(QJsonDocument::fromJson(lib.recordOf(d.runId)), QJsonDocument::fromJson(results::recordJson(d)));
  library::Filter f;
  f.serial = tricky;
  const std::vector<library::RunRow> found = lib.history(f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].firmware, "NULL");  // the text, not a missing value
  const std::vector<library::TrendPoint> points = lib.trend(b.measurements.front().name, f);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].serial, tricky);
  EXPECT_EQ(points[0].firmware, "NULL");

  // A batch that fails writes nothing of it: a record without an id in it.
  results::Record noId = make("");
  const results::Record e = make("eeeeeeee-0000-4000-8000-000000000005");
  EXPECT_FALSE(lib.addAll({incoming(e), incoming(noId)}, &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_FALSE(lib.contains(e.runId));
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs"), runs0 + 4);
  // And the library takes the next one.
  ASSERT_TRUE(lib.addAll({incoming(e)}, &why)) << why.toStdString();
  EXPECT_TRUE(lib.contains(e.runId));
}
