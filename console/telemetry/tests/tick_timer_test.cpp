#include "tick_timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using telemetry::TickTimer;

namespace {

void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(TickTimer, ticksAtMostEvery2msFromTheStartOfThePrevious) {
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> stamps;
  TickTimer timer([&](int lag) {
    EXPECT_GE(lag, 1);
    stamps.push_back(clock.nsecsElapsed());
  }, nullptr);
  timer.start();
  runEventLoopFor(300);
  timer.stop();
  ASSERT_GT(stamps.size(), 20u);  // it does tick
  // Seen from the handler, give or take the time between the tick's start
  // and the handler's own clock reading (tens of microseconds on a loaded or
  // instrumented build)...
  for (std::size_t i = 1; i < stamps.size(); ++i)
    ASSERT_GE(stamps[i] - stamps[i - 1], 1'900'000) << "tick " << i;
  // ...and exactly on the starts themselves.
  EXPECT_GE(timer.shortestGapNs(), 2'000'000);

  const auto count = stamps.size();
  runEventLoopFor(20);
  EXPECT_EQ(stamps.size(), count);  // stopped means stopped
}

TEST(TickTimer, errorGoesToTheHandlerAndTicksPauseWhileItRuns) {
  int ticks = 0;
  int ticksDuringHandler = -1;
  int errors = 0;
  TickTimer* self = nullptr;
  TickTimer timer(
      [&](int) {
        ++ticks;
        if (ticks == 3) throw std::runtime_error("boom");
      },
      [&](const std::exception& e) {
        EXPECT_STREQ(e.what(), "boom");
        ++errors;
        // A modal box runs a nested event loop: no tick may run inside it.
        const int before = ticks;
        runEventLoopFor(40);
        ticksDuringHandler = ticks - before;
        EXPECT_TRUE(self->isActive());
      });
  self = &timer;
  timer.start();
  runEventLoopFor(100);
  timer.stop();
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(ticksDuringHandler, 0);
  EXPECT_GT(ticks, 3);  // resumed after the handler returned
}

}  // namespace
