#pragma once
// Calls handed to another thread's event loop, queued or waited for. Qt
// orders a posted call after what came before it with locks of its own,
// which ThreadSanitizer cannot see in a Qt that is not built with it; a call
// handed over here is an event of ours, made and marked before Qt takes it
// and marked again where it runs, so that the order Qt keeps is the order
// ThreadSanitizer sees. In other builds the marks are nothing. A call whose
// receiver has gone by the time it would run is dropped, as Qt drops it.

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace realtime {

// An answer one thread gives and another waits for, shared between them so
// that an answer given after the waiter gave up is harmless. A mutex and a
// condition, which ThreadSanitizer sees, where a future's wake-up may not be.
template <typename T>
class Reply {
 public:
  // The first answer stays; a later one is ignored.
  void set(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    cv_.notify_all();
  }
  T wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }
  // Empty when no answer came within `d`.
  template <typename Rep, typename Period>
  std::optional<T> waitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, d, [this] { return value_.has_value(); })) return std::nullopt;
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;  // under mutex_
};

// What one thread wrote before handOver(token) is seen by another after
// takeOver(token), when something else orders the two (a QThread waited
// for): said to ThreadSanitizer, nothing in other builds.
void handOver(void* token);
void takeOver(void* token);

// Runs `fn` on `receiver`'s thread, later (from that thread too).
void post(QObject* receiver, std::function<void()> fn);
// Runs `fn` on `receiver`'s thread and waits for it (never from that thread).
// False when the receiver went before it ran.
bool call(QObject* receiver, std::function<void()> fn);

}  // namespace realtime
