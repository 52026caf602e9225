// An export writes a new file or replaces a regular one, whole; it never
// replaces a device, a FIFO, a socket or a folder, nor writes through a link.
#include "export_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(ExportFile, newAndRegularFilesAreWrittenWholeAndNothingElseIsTouched) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString precious = dir.filePath("precieux.txt");
  {
    QFile f(precious);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ne pas toucher");
  }
  ASSERT_TRUE(QFile::link(precious, dir.filePath("lien.png")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.png")).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("dossier.png"));
  const QString socketPath = dir.filePath("s.png");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray sp = QFile::encodeName(socketPath);
  ASSERT_LT(sp.size(), static_cast<int>(sizeof addr.sun_path));
  std::copy(sp.begin(), sp.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    QString path;
    bool written;
  } cases[] = {
      {dir.filePath("nouveau.png"), true},
      {precious, true},  // a regular file, replaced
      {dir.filePath("lien.png"), false},
      {dir.filePath("fifo.png"), false},  // refused at once, never waiting for a reader
      {dir.filePath("dossier.png"), false},
      {socketPath, false},
      {"/dev/null", false},
      {dir.filePath("absent/x.png"), false},  // no such folder: said, nothing made
  };
  for (const auto& c : cases) {
    const QString why = files::writeExport(c.path, "PNG!");
    EXPECT_EQ(why.isEmpty(), c.written) << c.path.toStdString() << ": " << why.toStdString();
    if (c.written) EXPECT_EQ(contents(c.path), "PNG!") << c.path.toStdString();
  }
  ::close(sock);
  // Through the refused link nothing reached its target (replaced as itself above).
  EXPECT_EQ(contents(precious), "PNG!");
  QFileInfo link(dir.filePath("lien.png"));
  EXPECT_TRUE(link.isSymLink());
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(dir.filePath("fifo.png")).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFileInfo(dir.filePath("dossier.png")).isDir());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("absent")));
  EXPECT_EQ(files::exportTargetProblem(dir.filePath("nouveau2.png")), "");
}

}  // namespace
