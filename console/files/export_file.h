#pragma once
// Writing what the operator exports (an image, a range of a recording, a
// report, a trend), by one rule: a new file, or a regular file replaced
// whole; never a device, a FIFO, a socket or a folder, never through a
// symbolic link at the name's last component; whole or not at all.

#include <QByteArray>
#include <QString>

namespace files {

// Why an export may not be written at `path`, or empty.
QString exportTargetProblem(const QString& path);
// Writes `bytes` to `path` by that rule, whole or not at all: empty, or why not.
QString writeExport(const QString& path, const QByteArray& bytes);

}  // namespace files
