#pragma once
// The line monitor's samples for the window's thread: the monitor calls its
// listeners on the line thread, and what draws or moves widgets (the plots,
// the sequence panel) must take them on the window's thread. The feed keeps
// them in arrival order and hands them over in batches; the line thread
// never waits for the window, and a window that is held up only delays what
// it shows (at most kMaxPending samples wait; beyond that the oldest go and
// are counted).

#include <QObject>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pi_mutex.h"

#include "line_monitor.h"

namespace line {

class WindowFeed : public QObject {
 public:
  static constexpr std::size_t kMaxPending = 200'000;

  explicit WindowFeed(monitor::LineMonitor& monitor, QObject* parent = nullptr);
  ~WindowFeed() override;

  // Listeners called on the window's thread, in arrival order.
  int addListener(monitor::LineMonitor::Listener l);
  void removeListener(int id);
  // Hands over what waits now (tests, and before reading what was fed).
  void drain();
  std::uint64_t dropped() const { return dropped_; }

 private:
  monitor::LineMonitor& monitor_;
  int lineListener_ = 0;
  realtime::PiMutex mutex_;  // the line thread's and the window's: with priority inheritance
  std::deque<monitor::Sample> pending_;
  bool posted_ = false;
  std::uint64_t dropped_ = 0;
  std::vector<std::pair<int, monitor::LineMonitor::Listener>> listeners_;
  int nextId_ = 1;
};

}  // namespace line
