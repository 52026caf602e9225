#include "tick_timer.h"

#include <algorithm>

namespace telemetry {

namespace {
constexpr qint64 kIntervalNs = std::chrono::nanoseconds(TickTimer::kInterval).count();
}

TickTimer::TickTimer(Handler onTick, ErrorHandler onError, QObject* parent)
    : QObject(parent), onTick_(std::move(onTick)), onError_(std::move(onError)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TickTimer::fire);
}

void TickTimer::start() {
  if (active_) return;
  active_ = true;
  clock_.start();
  lastTickNs_ = -kIntervalNs;
  if (!running_) timer_.start(0);
}

void TickTimer::stop() {
  active_ = false;
  timer_.stop();
}

void TickTimer::fire() {
  if (!active_ || running_) return;
  const qint64 now = clock_.nsecsElapsed();
  const qint64 elapsed = now - lastTickNs_;
  if (elapsed < kIntervalNs) {
    rearm();
    return;
  }
  lastTickNs_ = now;
  const int lag = static_cast<int>(std::clamp<qint64>(elapsed / kIntervalNs, 1, 1 << 30));
  running_ = true;
  ++ticks_;
  try {
    onTick_(lag);
  } catch (const std::exception& e) {
    if (onError_) onError_(e);
  }
  running_ = false;
  if (active_) rearm();
}

void TickTimer::rearm() {
  const qint64 left = kIntervalNs - (clock_.nsecsElapsed() - lastTickNs_);
  // Round up to whole milliseconds so the next tick never comes early.
  const int ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
  timer_.start(ms);
}

}  // namespace telemetry
