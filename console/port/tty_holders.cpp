/*
 * Looks through the descriptors of the other processes under /proc for one open on the same
 * character device, to tell whether a terminal's exclusive flag still has a holder. staleExclusive
 * reads the flag first and scans only when it is set. When the ioctl, the fstat or the opening of
 * /proc fails, it answers false and the flag stays.
 */
#include "tty_holders.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tty {

namespace {
bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}
}  // namespace

bool otherProcessHolds(dev_t rdev) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;  // cannot tell: assume a holder
  const std::string self = std::to_string(::getpid());
  bool held = false;
  while (!held) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    if (!allDigits(p->d_name) || self == p->d_name) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (const dirent* f = ::readdir(fds)) {
      if (!allDigits(f->d_name)) continue;
      struct stat st {};
      // stat follows the /proc link, so the device number matches whatever path the holder opened.
      if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
        held = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

bool staleExclusive(int fd, bool clear) {
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || !exclusive) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || otherProcessHolds(st.st_rdev)) return false;
  if (clear) ::ioctl(fd, TIOCNXCL);
  return true;
}

}  // namespace tty
