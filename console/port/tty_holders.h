#pragma once
// Who holds a terminal device. A terminal left in exclusive mode (TIOCEXCL)
// by a program that died without closing it keeps the flag for as long as
// the device lives, which for a pseudo-terminal is as long as its far end
// (a simulator) stays: the flag then stands for nobody. These tell a stale
// flag from a live holder. Plain POSIX, no Qt.

#include <sys/types.h>

namespace tty {

// Whether a process other than this one has the character device `rdev`
// open (seen through /proc; processes of other users count only where this
// one may look at them).
bool otherProcessHolds(dev_t rdev);

// On `fd`, an open terminal: whether exclusive mode is set while no other
// process holds the device. Clears it when `clear`.
bool staleExclusive(int fd, bool clear);

}  // namespace tty
