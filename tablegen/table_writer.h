#pragma once
// Writes the table file line by line, checking every line write and the close.

#include <string>

namespace wendrel {

struct WriteResult {
  enum class Status { Written, OpenFailed, WriteFailed };
  Status status = Status::Written;
  std::string systemError;  // the operating system's text for the failure
};

// Writes the tables to `path`. A regular file (or a new one) is written beside
// it and put in its place only once whole: when the file cannot be opened, a
// write or the close fails, the earlier file stays as it was. A FIFO or a
// device is written directly, line by line.
WriteResult writeTableFile(const std::string& path);
// The same, for the C header (LF line ends).
WriteResult writeCHeaderFile(const std::string& path);

}  // namespace wendrel
