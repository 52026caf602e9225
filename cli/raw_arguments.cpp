/*
 * Scans argv as bytes for one option's value, and tests whether a path survives Qt's decoding and
 * encoding.
 */
#include "raw_arguments.h"

#include <QFile>
#include <cstring>

namespace cli {

QByteArray rawOptionValue(int argc, char** argv, const char* name) {
  const QByteArray longName = QByteArray("--") + name;
  const QByteArray shortName = QByteArray("-") + name;
  QByteArray value;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--") break;
    if ((a == longName || a == shortName) && i + 1 < argc) {
      value = QByteArray(argv[++i]);
    } else {
      // The '=' must follow the name directly, so for "record" the argument --recorder=x gives
      // nothing.
      for (const QByteArray& n : {longName, shortName})
        if (a.startsWith(n + '=')) value = a.mid(n.size() + 1);
    }
  }
  return value;
}

bool isTextPath(const QByteArray& bytes) { return QFile::encodeName(QFile::decodeName(bytes)) == bytes; }

}  // namespace cli
