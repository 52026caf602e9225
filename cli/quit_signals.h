#pragma once
// Ends the program cleanly on SIGINT, SIGTERM and SIGHUP: the handler only
// writes a byte to a socket pair, and the event loop then calls `onSignal`
// (usually: close the window, so that every row is written and the files are
// closed as when the operator closes it). SIGPIPE and SIGXFSZ are ignored,
// so that a write to a reader that went away or beyond a file-size limit
// fails with its error instead of killing the program.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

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

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int received_ = 0;
};

}  // namespace cli
