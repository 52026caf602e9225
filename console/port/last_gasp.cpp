#include "last_gasp.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace last_gasp {

namespace {
std::atomic<int> g_fd{-1};
std::atomic<bool> g_linkOn{false};
std::atomic<bool> g_installed{false};
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

#ifndef _WIN32
void onFatal(int sig) {
  const int fd = g_fd.load();
  if (fd >= 0 && g_linkOn.load()) {
    static const unsigned char off[5] = {0xAA, 0x50, 0x00, 0x00, 0xAA};
    // The descriptor is non-blocking: a full transmit queue cannot hold the
    // process here. What the kernel took goes out after the process is gone.
    for (int tries = 0; tries < 3; ++tries)
      if (::write(fd, off, sizeof off) == static_cast<ssize_t>(sizeof off)) break;
  }
  // Dies of the same signal, as without this handler.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
#endif
}  // namespace

#ifndef _WIN32
namespace {
// A thread's alternate stack, given back (and no longer in use) when the
// thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_altStack;
}  // namespace
#endif

void prepareThisThread() {
#ifndef _WIN32
  if (t_altStack.memory) return;
  const std::size_t size = 64 * 1024;
  stack_t ss{};
  ss.ss_sp = std::malloc(size);
  if (!ss.ss_sp) return;
  ss.ss_size = size;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) == 0) t_altStack.memory = ss.ss_sp;
  else std::free(ss.ss_sp);
#endif
}

void install() {
#ifndef _WIN32
  prepareThisThread();
  if (g_installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = onFatal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
#endif
}

void setPortFd(int fd) { g_fd = fd; }
void setLinkOn(bool on) { g_linkOn = on; }
bool linkOn() { return g_linkOn; }

}  // namespace last_gasp
