#pragma once
// The line monitor's samples for the window's thread: the monitor calls its
// listeners on the line thread, and what draws or moves widgets (the plots,
// the sequence panel) must take them on the window's thread. The feed keeps
// them in arrival order and hands them over in batches; the line thread
// never waits for the window, and a window that is held up only delays what
// it shows (at most kMaxPending samples wait; beyond that the oldest go and
// are counted).
//
// The line thread wakes the window's thread through an eventfd that a
// QSocketNotifier watches, written only when a sample finds nothing waiting:
// no Qt lock (the event queue's has no priority inheritance) and one write a
// batch. The window's thread hands a batch over at most every kMinGapMs
// (about 30 a second, a screen's useful rate for what plots and panels
// show), and sleeps while nothing comes.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "pi_mutex.h"

#include "line_monitor.h"

namespace line {

class WindowFeed : public QObject {
 public:
  static constexpr std::size_t kMaxPending = 200'000;
  static constexpr int kMinGapMs = 33;

  explicit WindowFeed(monitor::LineMonitor& monitor, QObject* parent = nullptr);
  ~WindowFeed() override;

  // Listeners called on the window's thread, in arrival order.
  int addListener(monitor::LineMonitor::Listener l);
  void removeListener(int id);
  // Hands over what waits now (tests, and before reading what was fed); gives how many.
  std::size_t drain();
  // Batches handed over by the feed itself since it was made (its wake-ups' work).
  std::uint64_t handovers() const { return handovers_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  void woken();  // the eventfd is readable
  void handOver();

  monitor::LineMonitor& monitor_;
  int lineListener_ = 0;
  int wakeFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer gap_;  // single shot: the rest of kMinGapMs after a hand-over
  std::chrono::steady_clock::time_point lastHandOver_{};
  std::uint64_t handovers_ = 0;
  realtime::PiMutex mutex_;  // the line thread's and the window's: with priority inheritance
  std::deque<monitor::Sample> pending_;
  std::uint64_t dropped_ = 0;
  std::vector<std::pair<int, monitor::LineMonitor::Listener>> listeners_;
  int nextId_ = 1;
};

}  // namespace line
