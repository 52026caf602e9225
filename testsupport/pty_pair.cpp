/*
 * Opens a pseudo-terminal pair and plays the far end of a serial line through its master side. The
 * master is non-blocking, so send and receive try first and poll only when the terminal has no
 * room or no data. holdSlave must come before stall and waitUntilRead, which act through the
 * descriptor it keeps.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios t{};
  tcgetattr(slave, &t);
  // Without raw mode the terminal would echo, translate line ends and hold input back until a full
  // line.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  ::close(slave);
  slavePath_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  closeMaster();
  if (heldSlave_ >= 0) ::close(heldSlave_);
}

void PtyPair::holdSlave() {
  if (heldSlave_ < 0) heldSlave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

bool PtyPair::stall(bool on) {
  return heldSlave_ >= 0 && ::tcflow(heldSlave_, on ? TCOOFF : TCOON) == 0;
}

bool PtyPair::waitUntilRead(std::chrono::milliseconds wait) {
  if (heldSlave_ < 0) return false;
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The input queue belongs to the device, so this descriptor sees the bytes the console has not
    // read yet.
    int queued = 0;
    if (::ioctl(heldSlave_, TIOCINQ, &queued) != 0) return false;
    if (queued == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(5000);
  }
}

bool PtyPair::send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      // A write may take only part of the data; the next one resumes after it.
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return done == bytes.size();
}

std::vector<std::uint8_t> PtyPair::receive(std::size_t atLeast, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (master_ >= 0) {
    std::uint8_t buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      // Reads on until nothing is left, so the result can be longer than atLeast.
      continue;
    }
    if (out.size() >= atLeast) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return out;
}

std::vector<std::uint8_t> PtyPair::drain(std::chrono::milliseconds settle) {
  // The largest size_t is never reached, so receive collects until settle has passed.
  return receive(static_cast<std::size_t>(-1), settle);
}

void PtyPair::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // The -1 ends the loops in send and receive and makes a second close harmless.
  master_ = -1;
}

}  // namespace testsupport
