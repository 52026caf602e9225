#include "window_feed.h"
#include "handoff.h"

#include <QMetaObject>
#include <algorithm>

namespace line {

WindowFeed::WindowFeed(monitor::LineMonitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
  lineListener_ = monitor_.addListener([this](const monitor::Sample& s) {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      pending_.pop_front();
      ++dropped_;
    }
    pending_.push_back(s);
    if (!asleep_) return;
    asleep_ = false;
    realtime::post(this, [this] {
      drain();
      quietTicks_ = 0;
      tick_.start();
    });
  });
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] {
    if (drain() > 0) {
      quietTicks_ = 0;
      return;
    }
    if (++quietTicks_ < kQuietTicks) return;
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    if (!pending_.empty()) return;  // come meanwhile: the next tick takes it
    asleep_ = true;
    tick_.stop();
  });
}

WindowFeed::~WindowFeed() { monitor_.removeListener(lineListener_); }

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
