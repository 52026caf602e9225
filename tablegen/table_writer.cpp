#include "table_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "svm_tables.h"

namespace wendrel {

namespace {

bool writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Lines 0..count-1 of `line`, each followed by `end`, one write a line.
template <class LineFn>
WriteResult writeLines(const std::string& path, int count, LineFn line, const char* end) {
  // Never waits at the open: a FIFO with no reader or a socket is refused at
  // once (ENXIO) instead of freezing the window. Writes then block as usual.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return {WriteResult::Status::OpenFailed, std::strerror(errno)};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One write per line, unbuffered, so a failure stops at that very line.
  for (int i = 0; i < count; ++i) {
    if (!writeAll(fd, line(i) + end)) {
      const int err = errno;
      ::close(fd);
      return {WriteResult::Status::WriteFailed, std::strerror(err)};
    }
  }
  if (::close(fd) != 0) return {WriteResult::Status::WriteFailed, std::strerror(errno)};
  return {};
}

WriteResult writeTableFile(const std::string& path) { return writeLines(path, kFileLines, fileLine, "\r\n"); }

WriteResult writeCHeaderFile(const std::string& path) { return writeLines(path, kHeaderLines, cHeaderLine, "\n"); }

}  // namespace wendrel
