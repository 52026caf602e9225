#include "table_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Writes lines 0..count-1 of `line`, each followed by `end`, one write a
// line, to `fd`; 0, or the errno that stopped it.
template <class LineFn>
int writeAllLines(int fd, int count, LineFn line, const char* end) {
  for (int i = 0; i < count; ++i)
    if (!writeAll(fd, line(i) + end)) return errno;
  return 0;
}

// Never waits at the open: a FIFO with no reader or a socket is refused at
// once (ENXIO) instead of freezing the window. Writes then block as usual.
int openForWriting(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, 0666);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

template <class LineFn>
WriteResult writeInPlace(int fd, int count, LineFn line, const char* end) {
  if (const int err = writeAllLines(fd, count, line, end)) {
    ::close(fd);
    return {WriteResult::Status::WriteFailed, std::strerror(err)};
  }
  if (::close(fd) != 0) return {WriteResult::Status::WriteFailed, std::strerror(errno)};
  return {};
}

template <class LineFn>
WriteResult writeLines(const std::string& path, int count, LineFn line, const char* end) {
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
  // A FIFO or a device is written as it stands; nothing there to keep.
  if (existed && !S_ISREG(before.st_mode)) {
    const int fd = openForWriting(path, O_TRUNC);
    if (fd < 0) return {WriteResult::Status::OpenFailed, std::strerror(errno)};
    return writeInPlace(fd, count, line, end);
  }
  // The path must take the file as before (same refusals); the tables then go
  // to a file beside it that replaces it only once whole, so that a failed
  // write leaves the earlier file as it was.
  const int probe = openForWriting(path, O_CREAT);
  if (probe < 0) return {WriteResult::Status::OpenFailed, std::strerror(errno)};
  struct stat now {};
  ::fstat(probe, &now);
  std::string target = path;  // through a symbolic link, its target is replaced
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  std::string temp = folder + "/." + target.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // A folder that takes no new file while the file itself is writable:
    // written in place, as the only way left.
    ::ftruncate(probe, 0);
    return writeInPlace(probe, count, line, end);
  }
  ::close(probe);
  ::fchmod(fd, now.st_mode & 07777);
  if (existed) [[maybe_unused]] const int owned = ::fchown(fd, before.st_uid, before.st_gid);
  int err = writeAllLines(fd, count, line, end);
  if (!err && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    if (!existed) ::unlink(path.c_str());  // the empty file the check made
    return {WriteResult::Status::WriteFailed, std::strerror(err)};
  }
  return {};
}

}  // namespace

WriteResult writeTableFile(const std::string& path) { return writeLines(path, kFileLines, fileLine, "\r\n"); }

WriteResult writeCHeaderFile(const std::string& path) { return writeLines(path, kHeaderLines, cHeaderLine, "\n"); }

}  // namespace wendrel
