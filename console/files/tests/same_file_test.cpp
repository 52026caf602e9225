/*
 * Runs sameFile over pairs of paths in a real temporary folder, and firstClash over lists of
 * options with their paths. Files that exist are compared by device and inode, and files not yet
 * there by resolved folder and name, so the table needs both sorts.
 */
#include "same_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(SameFile, pathsAreComparedAsFiles) {
  QTemporaryDir dir;
  const QString run = dir.filePath("run.csv");
  QFile f(run);
  // The file must exist on disk, or the links to it would dangle and stat would fail.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ASSERT_TRUE(QDir(dir.path()).mkdir("sous"));
  ASSERT_TRUE(QFile::link(run, dir.filePath("lien.csv")));
  // "ici" points back at the folder that holds it, so ici/neuf.html and neuf.html are one future
  // file.
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("ici")));
  // A hard link keeps its own canonical path, so only the inode comparison can match it.
  ASSERT_EQ(::link(QFile::encodeName(run).constData(), QFile::encodeName(dir.filePath("dur.csv")).constData()), 0);
  const struct {
    const char* what;
    QString a, b;
    bool same;
  } cases[] = {
      {"the same path", run, run, true},
      {"through a link to the file", run, dir.filePath("lien.csv"), true},
      {"a hard link", run, dir.filePath("dur.csv"), true},
      {"through a folder's dots", run, dir.filePath("sous/../run.csv"), true},
      {"a new file through a link to its folder", dir.filePath("neuf.html"), dir.filePath("ici/neuf.html"), true},
      {"two new files", dir.filePath("a.html"), dir.filePath("b.html"), false},
      {"another file", run, dir.filePath("sous/run.csv"), false},
      {"an empty path", run, QString(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::sameFile(c.a, c.b), c.same) << c.what;
}

TEST(SameFile, theFirstClashNamesBothOptions) {
  QTemporaryDir dir;
  // The empty --junit path matches nothing, and neither x.html exists, so the clash is found by
  // folder and name.
  const files::Clash c = files::firstClash({{"--record", dir.filePath("r.csv")},
                                            {"--report", dir.filePath("x.html")},
                                            {"--junit", QString()},
                                            {"--results", dir.filePath("./x.html")}});
  ASSERT_TRUE(c.any());
  EXPECT_EQ(c.first, "--report");
  EXPECT_EQ(c.second, "--results");
  EXPECT_FALSE(files::firstClash({{"--record", dir.filePath("r.csv")}, {"--report", dir.filePath("x.html")}}).any());
}

}  // namespace
