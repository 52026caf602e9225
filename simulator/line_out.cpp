/*
 * Buffers one outgoing unit and writes it as the line allows, and manages the symbolic link that
 * names the terminal. A unit stays in the buffer across calls until fully written, so flush() has
 * to be called again while it reports bytes waiting. The link functions delete a path only after
 * checking what it points to.
 */
#include "line_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool LineOut::offer(const std::vector<std::uint8_t>& unit) {
  flush();
  if (waiting()) {
    ++dropped_;
    return false;
  }
  // True means taken, not yet written: the flush below may send only part of the unit.
  pending_.assign(unit.begin(), unit.end());
  sent_ = 0;
  flush();
  return true;
}

bool LineOut::flush() {
  while (sent_ < pending_.size()) {
    // The descriptor must be non-blocking, or a full line would stall here. A short write only
    // advances sent_, and the next pass resumes there.
    const ssize_t n = ::write(fd_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full (EAGAIN) or nobody there (EIO): the rest waits
    }
  }
  return waiting();
}

bool isStaleLink(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string t(target, static_cast<std::size_t>(n));
  const std::string pts = "/dev/pts/";
  if (t.compare(0, pts.size(), pts) != 0 || t.size() == pts.size()) return false;
  for (std::size_t i = pts.size(); i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  // A simulator's terminal lives as long as the simulator.
  struct stat st {};
  // Only ENOENT proves the terminal gone; another error, such as denied access, counts as still
  // there.
  return ::stat(t.c_str(), &st) != 0 && errno == ENOENT;
}

std::string publishLink(const std::string& path, const std::string& device) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow a dangling link and report nothing at PATH,
  // and symlink would then fail.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return path + " exists and is not a symbolic link; it was left as it is";
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // Our own terminal under the number a gone simulator had is stale too.
    const bool ours = n > 0 && device == std::string(target, static_cast<std::size_t>(n));
    if (!ours && !isStaleLink(path))
      return path + " is a symbolic link to something that is still there (a running simulator's terminal, a "
                    "file or a folder); it was left as it is";
    if (::unlink(path.c_str()) != 0) return path + ": " + std::strerror(errno);
  } else if (errno != ENOENT) {
    return path + ": " + std::strerror(errno);
  }
  if (::symlink(device.c_str(), path.c_str()) != 0) return path + ": " + std::strerror(errno);
  return {};
}

void withdrawLink(const std::string& path, const std::string& device) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  // readlink adds no terminator; the byte held back above leaves room for it.
  target[n] = '\0';
  if (device == target) ::unlink(path.c_str());
}

}  // namespace sim
