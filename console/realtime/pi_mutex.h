#pragma once
// A mutex with priority inheritance: a thread of the ordinary priority
// (the window's) that holds it while a real-time one (the line's) waits runs
// at the waiter's priority until it lets go, so that no third thread can
// hold the line back by pre-empting the holder. Lockable, for
// std::lock_guard, std::unique_lock and std::condition_variable_any.

#include <pthread.h>

namespace realtime {

class PiMutex {
 public:
  explicit PiMutex(bool recursive = false) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~PiMutex() { pthread_mutex_destroy(&m_); }
  PiMutex(const PiMutex&) = delete;
  PiMutex& operator=(const PiMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

 private:
  pthread_mutex_t m_;
};

// The recursive kind, for locks a thread may take again inside a listener.
class PiRecursiveMutex : public PiMutex {
 public:
  PiRecursiveMutex() : PiMutex(true) {}
};

}  // namespace realtime
