#include "quit_signals.h"
#include "handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <cerrno>
#include <csignal>

namespace cli {

namespace {
int g_fds[2] = {-1, -1};

void handler(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &b, 1);
  errno = saved;
}
}  // namespace

void ignoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

QuitOnSignals::QuitOnSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) return;
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watcher_ = std::thread([this] { watch(); });
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  // The program is ending with its own status (a run's summary said): a quit
  // signal arriving now changes nothing, it does not kill it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_IGN);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  if (stopPipe_[1] >= 0) [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], "x", 1);
  if (watcher_.joinable()) watcher_.join();
  for (int* fds : {g_fds, stopPipe_})
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      fds[i] = -1;
    }
}

void QuitOnSignals::setAtOnce(std::function<void(int)> atOnce) {
  std::lock_guard<std::mutex> lock(mutex_);
  atOnce_ = std::move(atOnce);
}

void QuitOnSignals::setLastResort(std::chrono::milliseconds after, std::function<void(int)> lastResort) {
  std::lock_guard<std::mutex> lock(mutex_);
  grace_ = after;
  lastResort_ = std::move(lastResort);
}

void QuitOnSignals::watch() {
  std::int64_t deadline = -1;  // ms on the steady clock, once a signal asked
  int sig = 0;
  const auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  for (;;) {
    pollfd p[2] = {{g_fds[1], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    const int timeout = deadline < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
    const int r = ::poll(p, 2, timeout);
    if (r < 0 && errno != EINTR) return;
    if (p[1].revents) return;  // the program ends on its own
    if (r > 0 && (p[0].revents & POLLIN)) {
      unsigned char b = 0;
      while (::read(g_fds[1], &b, 1) == 1) sig = b;
      received_ = sig;
      // What may not wait for the window (the switch-off frame) first, here.
      std::function<void(int)> now;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        now = atOnce_;
      }
      if (now) now(sig);
      // The window's thread closes the window, as the operator would.
      realtime::post(this, [this, sig] { if (onSignal_) onSignal_(sig); });
      std::lock_guard<std::mutex> lock(mutex_);
      if (lastResort_ && deadline < 0) deadline = nowMs() + grace_.count();
      continue;
    }
    if (deadline >= 0 && nowMs() >= deadline) {
      std::function<void(int)> last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        last = lastResort_;
      }
      // The window did not close in time: the program ends without it.
      if (last) last(sig);
      return;
    }
  }
}

}  // namespace cli
