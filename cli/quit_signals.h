#pragma once
// Ends the program cleanly on SIGINT, SIGTERM and SIGHUP: the handler only
// writes a byte to a socket pair, a watcher thread of its own reads it and
// has the event loop call `onSignal` (usually: close the window, so that
// every row is written and the files are closed as when the operator closes
// it). With a last resort set, a window that has not closed (this object not
// destroyed) within the grace after the signal does not keep the program:
// the watcher thread calls the last resort, which ends it. SIGPIPE and SIGXFSZ are ignored,
// so that a write to a reader that went away or beyond a file-size limit
// fails with its error instead of killing the program.

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace cli {

// Ignores SIGPIPE and SIGXFSZ for the whole process.
void ignoreWriteSignals();

class QuitOnSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitOnSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~QuitOnSignals() override;
  // The last signal received, 0 when none.
  int received() const { return received_; }
  // Called on the watcher thread as soon as a signal arrives, before the
  // window's thread is asked (it may be busy): what must not wait for it.
  void setAtOnce(std::function<void(int signal)> atOnce);
  // Called on the watcher thread `after` a signal if the program is still
  // there; it must end the process (the watcher stops after it).
  void setLastResort(std::chrono::milliseconds after, std::function<void(int signal)> lastResort);

 private:
  void watch();

  std::function<void(int)> onSignal_;
  std::atomic<int> received_{0};
  int stopPipe_[2] = {-1, -1};
  std::thread watcher_;
  std::mutex mutex_;
  bool done_ = false;
  std::chrono::milliseconds grace_{2000};
  std::function<void(int)> lastResort_;
  std::function<void(int)> atOnce_;
};

}  // namespace cli
