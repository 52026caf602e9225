#pragma once
// A test's input file written whole, by its Qt path.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// Creates or replaces `path` with `bytes`; false when it was not written whole.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return f.error() == QFileDevice::NoError;
}

}  // namespace testsupport
