/*
 * Checks the target's type with lstat, then writes through QSaveFile, which fills a temporary file
 * and puts it in the target's place only on commit.
 */
#include "export_file.h"

#include <sys/stat.h>

#include <QFile>
#include <QSaveFile>

namespace files {

QString exportTargetProblem(const QString& path) {
  struct stat st {};
  // Any lstat failure passes here, so a missing folder is reported by the open in writeExport.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};  // a new file
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a symbolic link is not replaced");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("a folder");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file (a device, a FIFO or a socket) is not replaced");
  return {};
}

QString writeExport(const QString& path, const QByteArray& bytes) {
  if (const QString problem = exportTargetProblem(path); !problem.isEmpty()) return problem;
  QSaveFile out(path);
  // A failed open or a short write skips commit, which leaves an existing file as it was.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) return out.errorString();
  return {};
}

}  // namespace files
