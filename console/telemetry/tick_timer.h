#pragma once
// The receive loop's tick on the user-interface thread: each tick starts at
// least 2 ms after the start of the previous one, with no catching up and no
// re-entry. Between ticks the thread sleeps in the event loop. On Linux the
// next tick is armed on a timerfd with nanosecond resolution, ahead of the
// 2 ms mark by the wake-up latency it has measured, and a wake-up that comes
// before the mark waits out the few microseconds left on the clock; so ticks
// come close to every 2.000 ms and the loop drains close to its 500 bytes a
// second. Elsewhere a precise Qt timer, rounded up to whole milliseconds. An exception thrown by the tick goes to the error handler (the
// application's error box); ticks stay paused until that handler returns.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace telemetry {

class TickTimer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kInterval{2};

  using Handler = std::function<void(int lagCount)>;
  using ErrorHandler = std::function<void(const std::exception&)>;

  TickTimer(Handler onTick, ErrorHandler onError, QObject* parent = nullptr);
  ~TickTimer() override;

  void start();
  void stop();
  bool isActive() const { return active_; }
  quint64 tickCount() const { return ticks_; }
  // The shortest time between two tick starts so far, in nanoseconds (0 before two ticks).
  qint64 shortestGapNs() const { return shortestGapNs_; }

 private:
  void fire();
  void rearm();
  static qint64 nowNs();

  Handler onTick_;
  ErrorHandler onError_;
  QTimer timer_;                          // where there is no timerfd
  int timerFd_ = -1;                      // Linux
  std::unique_ptr<QSocketNotifier> notifier_;
  qint64 lastTickNs_ = 0;
  qint64 armedAtNs_ = 0;   // the expiry last asked of the timerfd
  qint64 wakeLateNs_ = 0;  // how late its wake-ups come, averaged
  bool ticked_ = false;
  bool active_ = false;
  bool running_ = false;
  quint64 ticks_ = 0;
  qint64 shortestGapNs_ = 0;
};

}  // namespace telemetry
