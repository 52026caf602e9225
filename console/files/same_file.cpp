#include "same_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace files {

namespace {
// The path with every link followed: the file's own when it is there, else
// its folder's own and its name.
QString resolved(const QString& path) {
  const QFileInfo info(path);
  const QString own = info.canonicalFilePath();
  if (!own.isEmpty()) return own;
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return QDir(folder.isEmpty() ? info.absolutePath() : folder).filePath(info.fileName());
}
}  // namespace

bool sameFile(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  struct stat sa {}, sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}

Clash firstClash(const std::vector<std::pair<QString, QString>>& named) {
  for (std::size_t i = 0; i < named.size(); ++i)
    for (std::size_t j = i + 1; j < named.size(); ++j)
      if (sameFile(named[i].second, named[j].second)) return {named[i].first, named[j].first, named[j].second};
  return {};
}

}  // namespace files
