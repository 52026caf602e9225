/*
 * Starts a script in a child process joined to the console by a socket pair, sends it lines, and
 * later ends and reaps it. A successful start() hands the child's pid and the console's socket to
 * the new object, which owns both until end(). Closing that socket is the request to leave, so
 * end() closes it first, then waits, then kills.
 */
#include "worker_process.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "script_protocol.h"

extern char** environ;

namespace sequences {

std::unique_ptr<WorkerProcess> WorkerProcess::start(const QString& program, const QString& file, QString* why) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    if (why) *why = QStringLiteral("cannot start the script worker: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  const QByteArray programBytes = QFile::encodeName(program);
  const QByteArray path = QFile::encodeName(file);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], kWorkerFd);  // dup2 leaves close-on-exec off
  char* argv[] = {const_cast<char*>(programBytes.constData()), const_cast<char*>(path.constData()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, programBytes.constData(), &fa, nullptr, argv, environ);
  // The console must drop its copy of the worker's end, or its own end would never read
  // end-of-file once the worker exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  // posix_spawnp returns the error number itself, so the text comes from `spawned`, not errno.
  if (spawned != 0) {
    ::close(sv[0]);
    if (why)
      *why = QStringLiteral("cannot start the script worker %1: %2")
                 .arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
    return nullptr;
  }
  return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, sv[0]));
}

WorkerProcess::~WorkerProcess() {
  if (!ended_) end(std::chrono::milliseconds(0));
}

// After false, part of the line may already have been sent, so the same line cannot simply be
// written again.
bool WorkerProcess::writeLine(const QByteArray& line) {
  const char* p = line.constData();
  qsizetype left = line.size();
  while (left > 0) {
    const ssize_t n = ::send(fd_, p, static_cast<std::size_t>(left), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd w{fd_, POLLOUT, 0};
      if (::poll(&w, 1, 100) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

WorkerProcess::Exit WorkerProcess::end(std::chrono::milliseconds grace) {
  Exit e;
  if (ended_) return e;
  ended_ = true;
  ::close(fd_);
  fd_ = -1;
  int status = 0;
  bool gone = false;
  const auto asked = std::chrono::steady_clock::now();
  // The child is checked before the clock, so even a zero grace reaps one that has already exited
  // and reports its real status.
  while (!(gone = ::waitpid(pid_, &status, WNOHANG) == pid_) && std::chrono::steady_clock::now() - asked < grace)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!gone) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    e.killed = true;
    return e;
  }
  if (WIFSIGNALED(status)) {
    e.signalled = true;
    e.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    e.status = WEXITSTATUS(status);
  }
  return e;
}

}  // namespace sequences
