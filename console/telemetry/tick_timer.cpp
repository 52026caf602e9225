#include "tick_timer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <ctime>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace telemetry {

namespace {
constexpr qint64 kIntervalNs = std::chrono::nanoseconds(TickTimer::kInterval).count();
// The timerfd is armed this much at most before the 2 ms mark, and a wake-up
// that comes this close before it waits out the rest on the clock: a few tens
// of microseconds of spinning at most, never a long busy-wait.
constexpr qint64 kMaxLeadNs = 40'000;
}  // namespace

qint64 TickTimer::nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<qint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TickTimer::TickTimer(Handler onTick, ErrorHandler onError, QObject* parent)
    : QObject(parent), onTick_(std::move(onTick)), onError_(std::move(onError)) {
#ifdef Q_OS_LINUX
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(timerFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      // Always take the expiry, so the notifier goes quiet even while a tick runs.
      std::uint64_t expirations = 0;
      (void)!::read(timerFd_, &expirations, sizeof expirations);
      // How late the wake-up came after the expiry asked for, on average.
      const qint64 late = std::clamp<qint64>(nowNs() - armedAtNs_, 0, kMaxLeadNs);
      wakeLateNs_ += (late - wakeLateNs_) / 16;
      fire();
    });
    return;
  }
#endif
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TickTimer::fire);
}

TickTimer::~TickTimer() {
  notifier_.reset();
#ifdef Q_OS_LINUX
  if (timerFd_ >= 0) ::close(timerFd_);
#endif
}

void TickTimer::start() {
  if (active_) return;
#ifdef Q_OS_LINUX
  // The kernel may otherwise let a timer of this thread expire up to 50 us
  // late to batch wake-ups; each tick would then lose that much.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
  active_ = true;
  ticked_ = false;
  if (!running_) rearm();
}

void TickTimer::stop() {
  active_ = false;
#ifdef Q_OS_LINUX
  if (timerFd_ >= 0) {
    const itimerspec off{};
    ::timerfd_settime(timerFd_, 0, &off, nullptr);
    return;
  }
#endif
  timer_.stop();
}

void TickTimer::fire() {
  if (!active_ || running_) return;
  qint64 now = nowNs();
  qint64 elapsed = ticked_ ? now - lastTickNs_ : kIntervalNs;
  if (elapsed < kIntervalNs && timerFd_ >= 0 && kIntervalNs - elapsed <= kMaxLeadNs) {
    // Woken a little early on purpose (the wake-up latency was taken into
    // account): the rest is shorter than another sleep would be.
    while ((now = nowNs()) - lastTickNs_ < kIntervalNs) {
    }
    elapsed = now - lastTickNs_;
  }
  if (elapsed < kIntervalNs) {
    rearm();
    return;
  }
  if (ticked_ && (shortestGapNs_ == 0 || elapsed < shortestGapNs_)) shortestGapNs_ = elapsed;
  lastTickNs_ = now;
  ticked_ = true;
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
  const qint64 due = ticked_ ? lastTickNs_ + kIntervalNs : nowNs();
#ifdef Q_OS_LINUX
  if (timerFd_ >= 0) {
    // Early by the usual wake-up latency, so that the tick itself starts at
    // the 2 ms mark rather than that much after it.
    const qint64 armAt = ticked_ ? due - wakeLateNs_ : due;
    armedAtNs_ = armAt;
    // An absolute expiry in the past fires at once; zero would disarm.
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(armAt / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(armAt % 1'000'000'000);
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &at, nullptr);
    return;
  }
#endif
  const qint64 left = due - nowNs();
  // Round up to whole milliseconds so the next tick never comes early.
  const int ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
  timer_.start(ms);
}

}  // namespace telemetry
