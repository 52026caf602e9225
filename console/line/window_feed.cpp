/*
 * Carries samples from the line thread to the window's thread. The monitor's callback queues a
 * sample under the mutex and writes the eventfd if the queue was empty; the notifier then runs
 * woken, which hands over at once or leaves that to the gap timer. Both ways end in drain, which
 * calls the listeners. The listener list has no lock, so it must be used from the window's thread
 * alone.
 */
#include "window_feed.h"

#include <algorithm>
#include <sys/eventfd.h>
#include <unistd.h>

namespace line {

WindowFeed::WindowFeed(monitor::LineMonitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &WindowFeed::woken);
  gap_.setSingleShot(true);
  connect(&gap_, &QTimer::timeout, this, [this] {
    handOver();
    notifier_->setEnabled(true);  // what comes from now on wakes it again
  });
  lineListener_ = monitor_.addListener([this](const monitor::Sample& s) {
    bool wake = false;
    {
      std::lock_guard<realtime::PiMutex> lock(mutex_);
      if (pending_.size() >= kMaxPending) {
        pending_.pop_front();
        ++dropped_;
      }
      wake = pending_.empty();
      pending_.push_back(s);
    }
    if (wake) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // never blocks: a counter
    }
  });
}

WindowFeed::~WindowFeed() {
  // The callback writes to the descriptor, so it is unregistered first; the notifier goes before
  // the descriptor it watches is closed.
  monitor_.removeListener(lineListener_);
  notifier_.reset();
  ::close(wakeFd_);
}

void WindowFeed::woken() {
  std::uint64_t count = 0;
  // Reset the counter before the queue is taken: read afterwards, it could swallow the write of a
  // sample that came in between, and with the queue no longer empty none would follow.
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  const auto since = std::chrono::steady_clock::now() - lastHandOver_;
  if (since >= std::chrono::milliseconds(kMinGapMs)) {
    handOver();
    return;
  }
  // Too soon after the last: the rest of the gap, asleep meanwhile.
  notifier_->setEnabled(false);
  // With 20 ms gone, sleeps 13 more; the elapsed time is cut to whole milliseconds, so the wait is
  // at least 1.
  gap_.start(static_cast<int>(kMinGapMs - std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
}

void WindowFeed::handOver() {
  lastHandOver_ = std::chrono::steady_clock::now();
  ++handovers_;
  drain();
}

int WindowFeed::addListener(monitor::LineMonitor::Listener l) {
  listeners_.emplace_back(nextId_, std::move(l));
  return nextId_++;
}

void WindowFeed::removeListener(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& p) { return p.first == id; }),
                   listeners_.end());
}

std::size_t WindowFeed::drain() {
  std::deque<monitor::Sample> batch;
  {
    // Only the swap is locked; listeners run without the mutex, however slow they are.
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    batch.swap(pending_);
  }
  for (const monitor::Sample& s : batch) {
    const auto listeners = listeners_;  // a listener may remove itself
    for (const auto& [id, l] : listeners) l(s);
  }
  return batch.size();
}

}  // namespace line
