#pragma once
// The line monitor's samples for the window's thread: the monitor calls its
// listeners on the line thread, and what draws or moves widgets (the plots,
// the sequence panel) must take them on the window's thread. The feed keeps
// them in arrival order and hands them over in batches; the line thread
// never waits for the window, and a window that is held up only delays what
// it shows (at most kMaxPending samples wait; beyond that the oldest go and
// are counted).
//
// While samples come, the window's thread fetches them every kTickMs; the
// line thread only wakes it (an event posted, which takes the event queue's
// lock, one without priority inheritance) for the first sample after a
// quiet spell of kQuietTicks ticks. So a line that streams never waits on a
// window's thread the machine's load has put aside.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pi_mutex.h"

#include "line_monitor.h"

namespace line {

class WindowFeed : public QObject {
 public:
  static constexpr std::size_t kMaxPending = 200'000;
  static constexpr int kTickMs = 10, kQuietTicks = 50;

  explicit WindowFeed(monitor::LineMonitor& monitor, QObject* parent = nullptr);
  ~WindowFeed() override;

  // Listeners called on the window's thread, in arrival order.
  int addListener(monitor::LineMonitor::Listener l);
  void removeListener(int id);
  // Hands over what waits now (tests, and before reading what was fed); gives how many.
  std::size_t drain();
  // Fetching every kTickMs (samples came lately), rather than waiting to be woken.
  bool fetching() const { return tick_.isActive(); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  monitor::LineMonitor& monitor_;
  int lineListener_ = 0;
  realtime::PiMutex mutex_;  // the line thread's and the window's: with priority inheritance
  std::deque<monitor::Sample> pending_;
  bool asleep_ = true;  // the next sample wakes the window's thread
  QTimer tick_;
  int quietTicks_ = 0;  // the window's thread's
  std::uint64_t dropped_ = 0;
  std::vector<std::pair<int, monitor::LineMonitor::Listener>> listeners_;
  int nextId_ = 1;
};

}  // namespace line
