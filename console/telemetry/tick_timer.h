#pragma once
// The receive loop's tick on the user-interface thread: at most one tick per
// 2 ms, measured from the start of the previous one, no catching up, never
// re-entered. Between ticks the thread sleeps in the event loop instead of
// spinning. An exception thrown by the tick goes to the error handler (the
// application's error box); ticks stay paused until that handler returns.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>

namespace telemetry {

class TickTimer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kInterval{2};

  using Handler = std::function<void(int lagCount)>;
  using ErrorHandler = std::function<void(const std::exception&)>;

  TickTimer(Handler onTick, ErrorHandler onError, QObject* parent = nullptr);

  void start();
  void stop();
  bool isActive() const { return active_; }
  quint64 tickCount() const { return ticks_; }

 private:
  void fire();
  void rearm();

  Handler onTick_;
  ErrorHandler onError_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastTickNs_ = 0;
  bool active_ = false;
  bool running_ = false;
  quint64 ticks_ = 0;
};

}  // namespace telemetry
