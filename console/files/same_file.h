#pragma once
// Whether two paths a user gave name one file, so that no output is written
// over another output or over an input (the recording, the library): the
// same file once symbolic links are followed, a hard link to it, or, for a
// file not there yet, the same name in the same folder once the folder's
// links are followed.

#include <QString>
#include <utility>
#include <vector>

namespace files {

bool sameFile(const QString& a, const QString& b);

// The first two of `named` (what names it, its path; empty paths left out)
// that name one file, as "--report and --record" with the path, or empty.
struct Clash {
  QString first, second, path;
  bool any() const { return !first.isEmpty(); }
};
Clash firstClash(const std::vector<std::pair<QString, QString>>& named);

}  // namespace files
