#pragma once
// The script's worker process: started with its end of a socket pair as
// descriptor 3 (the console keeps the other, close-on-exec), spoken to a
// whole line at a time, and ended: asked to go (the console's end closed)
// and killed if it has not gone within a grace period. Used from one thread
// (the runner's host thread).

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <sys/types.h>

namespace sequences {

class WorkerProcess {
 public:
  // Starts `program` with `file` as its argument; null, and why, when it
  // cannot be.
  static std::unique_ptr<WorkerProcess> start(const QString& program, const QString& file, QString* why);
  ~WorkerProcess();  // ends it (no grace) if end() was not called
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // The console's end of the socket pair; -1 once ended.
  int fd() const { return fd_; }
  // Writes `line` whole (waiting at most 100 ms at a time for room); false
  // when the worker is gone or stopped reading.
  bool writeLine(const QByteArray& line);

  struct Exit {
    bool killed = false;     // it had not gone within the grace: the console killed it
    bool signalled = false;  // it died of a signal by itself
    int signal = 0;
    int status = 0;  // its exit status, when it exited
  };
  // Closes the console's end, waits up to `grace` for the worker to go,
  // kills it if it has not; how it ended. Once.
  Exit end(std::chrono::milliseconds grace);

 private:
  WorkerProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
};

}  // namespace sequences
