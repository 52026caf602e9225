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
    if (posted_) return;
    posted_ = true;
    realtime::post(this, [this] { drain(); });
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

void WindowFeed::drain() {
  std::deque<monitor::Sample> batch;
  {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    batch.swap(pending_);
    posted_ = false;
  }
  for (const monitor::Sample& s : batch) {
    const auto listeners = listeners_;  // a listener may remove itself
    for (const auto& [id, l] : listeners) l(s);
  }
}

}  // namespace line
