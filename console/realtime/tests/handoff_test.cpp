// Calls handed to a thread's event loop: run there, in the order handed,
// waited for when asked, and dropped when their receiver has gone.
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "run_until.h"

#include <atomic>
#include <thread>
#include <vector>

#include "handoff.h"

namespace {

using testsupport::runUntil;

TEST(HandOff, callsFromAnotherThreadRunHereInTheOrderHanded) {
  QObject receiver;
  std::vector<int> seen;
  std::atomic<int> offThread{0};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      realtime::post(&receiver, [&, i] {
        offThread += QThread::currentThread() != qApp->thread();
        seen.push_back(i);
      });
  });
  poster.join();
  ASSERT_TRUE(runUntil([&] { return seen.size() == 100; }, 3000));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(offThread, 0);
}

TEST(HandOff, aWaitedCallHasRunWhenItReturnsAndAGoneReceiverIsDropped) {
  QThread worker;
  worker.start();
  QObject* there = new QObject;
  there->moveToThread(&worker);
  QThread* ranOn = nullptr;
  int value = 0;
  EXPECT_TRUE(realtime::call(there, [&] {
    ranOn = QThread::currentThread();
    value = 42;
  }));
  EXPECT_EQ(ranOn, &worker);
  EXPECT_EQ(value, 42);  // written there, read here after the call
  // Deleted on its thread after a call was handed to it, before that call
  // runs: the call is dropped.
  QObject* other = new QObject;
  other->moveToThread(&worker);
  std::atomic<bool> go{false};
  realtime::post(other, [&go] {
    while (!go) std::this_thread::yield();
  });
  realtime::post(other, [there] { delete there; });
  realtime::post(there, [&value] { value = 7; });
  go = true;
  EXPECT_TRUE(realtime::call(other, [other] { delete other; }));
  EXPECT_EQ(value, 42);
  worker.quit();
  worker.wait();
}

}  // namespace

// An answer waited for with a limit: none in time is said as none, an answer
// given after the waiter gave up is harmless, and the first answer stays.
TEST(HandOff, aReplyGivenLateOrTwiceKeepsItsFirstAnswer) {
  auto reply = std::make_shared<realtime::Reply<int>>();
  EXPECT_FALSE(reply->waitFor(std::chrono::milliseconds(5)).has_value());
  std::thread late([reply] {
    reply->set(7);
    reply->set(8);
  });
  EXPECT_EQ(reply->wait(), 7);
  late.join();
  EXPECT_EQ(reply->waitFor(std::chrono::milliseconds(0)), std::optional<int>(7));
}
