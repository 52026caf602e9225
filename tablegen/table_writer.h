#pragma once
// Writes the table file line by line, checking every line write and the close.

#include <string>

namespace wendrel {

struct WriteResult {
  enum class Status { Written, OpenFailed, WriteFailed };
  Status status = Status::Written;
  std::string systemError;  // the operating system's text for the failure
};

// Creates or truncates `path` and writes the tables. When the file cannot be
// opened nothing is written; when a write or the close fails, what was written
// before stays in the file.
WriteResult writeTableFile(const std::string& path);
// The same, for the C header (LF line ends).
WriteResult writeCHeaderFile(const std::string& path);

}  // namespace wendrel
