#pragma once
// Command-line values exactly as the program was given them. Qt decodes each
// argument to text, and a path whose bytes are not valid in the locale's
// encoding (UTF-8) comes back rewritten; a file path is used byte for byte,
// so it is taken from argv itself.

#include <QByteArray>
#include <QString>

namespace cli {

// The raw bytes of the last value given to the long option `name` ("--name
// VALUE", "--name=VALUE", or with one dash as Qt's parser accepts), or an
// empty array when it is not given. Options after "--" are not options.
QByteArray rawOptionValue(int argc, char** argv, const char* name);

// Whether `bytes` survive the trip through Qt's file-name text unchanged.
bool isTextPath(const QByteArray& bytes);

}  // namespace cli
