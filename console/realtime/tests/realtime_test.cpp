#include "realtime.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A thread that waits, as the line's threads do, until told to go.
class Waiting {
 public:
  Waiting() : thread_([this] {
    tid_ = realtime::thisThread();
    std::unique_lock<std::mutex> lock(m_);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return done_; });
  }) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return started_; });
  }
  ~Waiting() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false, done_ = false;
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

// Granted or not, the outcome says what the threads are: real-time with a
// grant, untouched without one (and why).
TEST(Realtime, theThreadsAreWhatTheOutcomeSays) {
  Waiting a, b;
  const int before = ::sched_getscheduler(a.tid());
  const realtime::Outcome o = realtime::raise({a.tid(), b.tid()});
  if (o.grant == realtime::Grant::None) {
    EXPECT_FALSE(o.why.isEmpty());
    EXPECT_EQ(::sched_getscheduler(a.tid()), before);
    EXPECT_FALSE(realtime::isRealtime(b.tid()));
    EXPECT_TRUE(realtime::describe(o).contains(QStringLiteral("refus\u00e9e")));
  } else {
    EXPECT_TRUE(realtime::isRealtime(a.tid()));
    EXPECT_TRUE(realtime::isRealtime(b.tid()));
    sched_param p{};
    ::sched_getparam(a.tid(), &p);
    EXPECT_GT(p.sched_priority, 0);
    EXPECT_LE(p.sched_priority, realtime::kLinePriority);
  }
  EXPECT_FALSE(realtime::isRealtime(realtime::thisThread()));  // only those asked for
}

// A process started from a real-time thread (the script's worker) starts at
// the ordinary priority.
TEST(Realtime, aChildOfARealtimeThreadStartsOrdinary) {
  int fromChild = -1;
  std::thread t([&] {
    if (realtime::raise({realtime::thisThread()}).grant == realtime::Grant::None) return;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const char policy = static_cast<char>(::sched_getscheduler(0));
      (void)!::write(fds[1], &policy, 1);
      ::_exit(0);
    }
    char policy = -1;
    ASSERT_EQ(::read(fds[0], &policy, 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    fromChild = policy;
  });
  t.join();
  if (fromChild == -1) GTEST_SKIP() << "no real-time priority granted here";
  EXPECT_EQ(fromChild, SCHED_OTHER);
}

TEST(Realtime, noThreadIsNoGrant) {
  const realtime::Outcome o = realtime::raise({});
  EXPECT_EQ(o.grant, realtime::Grant::None);
  EXPECT_FALSE(o.why.isEmpty());
}

}  // namespace
