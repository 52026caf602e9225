/*
 * Checks a queue of received messages kept in a SQLite file: what is put in waits in order until
 * it is marked done or rejected, even across openings. The first test follows messages through
 * that whole path with two openings of one file. The others cover places that cannot hold a queue
 * and the choice of a default path from the environment.
 */
#include "spool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

using collect::Spool;

// Picks out the keys by which done() is told what to take off the queue.
std::vector<qint64> seqs(const std::vector<Spool::Item>& items) {
  std::vector<qint64> out;
  for (const Spool::Item& i : items) out.push_back(i.seq);
  return out;
}

TEST(Spool, recordsWaitOldestFirstAcrossOpeningsUntilTakenOrRejected) {
  QTemporaryDir dir;
  // The state folder does not exist yet, so opening has to create it as well as the file.
  const QString path = dir.filePath("state/collect.spool.sqlite");  // its folder made
  QString why;
  {
    // This opening ends with the block, so what the next one finds must come from the file and not
    // from memory.
    auto in = Spool::open(path, &why);
    ASSERT_TRUE(in) << why.toStdString();
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(in->put("labo/banc-1/results", QByteArray("{\"n\":") + QByteArray::number(i) + "}", &why))
          << why.toStdString();
    // The size is 300000 plus one NUL plus three letters, 300004 bytes. The NUL is built apart
    // because a plain literal would be cut short at it.
    ASSERT_TRUE(in->put("labo/banc-2/results", QByteArray(300000, 'x') + QByteArray(1, '\0') + "end", &why));
  }
  // Another opening (another thread, or the next start) sees them all.
  auto out = Spool::open(path, &why);
  ASSERT_TRUE(out) << why.toStdString();
  // Asks for three of the six, which stay queued until done() is given their keys.
  std::vector<Spool::Item> items = out->waiting(3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].payload, "{\"n\":0}");
  EXPECT_EQ(items[2].payload, "{\"n\":2}");
  EXPECT_EQ(items[0].topic, "labo/banc-1/results");
  ASSERT_TRUE(out->done(seqs(items), &why)) << why.toStdString();
  items = out->waiting(100);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].payload, "{\"n\":3}");
  EXPECT_EQ(items[2].payload.size(), 300004);  // bytes as received, a NUL among them
  EXPECT_EQ(items[2].payload.right(4), QByteArray(1, '\0') + "end");
  // Rejecting takes the message out of the waiting ones but keeps it: two still wait, and
  // count(true) finds the one set aside.
  ASSERT_TRUE(out->reject(items[2], "not a record", &why)) << why.toStdString();
  EXPECT_EQ(out->count(), 2);
  EXPECT_EQ(out->count(true), 1);
  // A new record after some were taken still comes after those waiting.
  ASSERT_TRUE(out->put("labo/banc-3/results", "{}", &why));
  items = out->waiting(100);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].topic, "labo/banc-3/results");
}

TEST(Spool, aPlaceThatCannotHoldOneIsRefusedWithWhy) {
  QTemporaryDir dir;
  QString why;
  ASSERT_TRUE(QDir(dir.path()).mkdir("a-folder"));
  EXPECT_FALSE(Spool::open(dir.filePath("a-folder"), &why));
  EXPECT_NE(why.indexOf("not a file"), -1) << why.toStdString();
  // Large enough to be read as a database header, but with the wrong bytes. It is closed before
  // the opening is tried, so the content is on disk by then.
  QFile notSqlite(dir.filePath("text.sqlite"));
  ASSERT_TRUE(notSqlite.open(QIODevice::WriteOnly));
  notSqlite.write(QByteArray(4096, 'z'));
  notSqlite.close();
  // Emptied so that the message from the folder case cannot satisfy the check below.
  why.clear();
  EXPECT_FALSE(Spool::open(dir.filePath("text.sqlite"), &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(QFileInfo(dir.filePath("text.sqlite")).size(), 4096);  // left as it was
}

TEST(Spool, itsDefaultPlaceIsTheServiceStateOrTheUsersOneFileAClientId) {
  // The environment belongs to the whole process, so each variable is unset after use and cannot
  // reach another test.
  qputenv("STATE_DIRECTORY", "/var/lib/brenvik-collect");
  EXPECT_EQ(collect::defaultSpoolPath("brenvik-collect-labo"), "/var/lib/brenvik-collect/brenvik-collect-labo.spool.sqlite");
  // A client id is a name, never a path.
  EXPECT_EQ(collect::defaultSpoolPath("../../etc/x y"), "/var/lib/brenvik-collect/_.._.._etc_x_y.spool.sqlite");
  qunsetenv("STATE_DIRECTORY");
  qputenv("XDG_STATE_HOME", "/home/anne/.state");
  // Under the user's state folder a subfolder is added, while the service's own directory above is
  // used directly.
  EXPECT_EQ(collect::defaultSpoolPath("c"), "/home/anne/.state/brenvik-collect/c.spool.sqlite");
  qunsetenv("XDG_STATE_HOME");
}

}  // namespace
