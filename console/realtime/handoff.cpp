#include "handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <map>
#include <memory>
#include <mutex>

#include "pi_mutex.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace realtime {

namespace {

void release([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(p);
#endif
}
void acquire([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(p);
#endif
}

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Whether a waited call ran.
using Done = Reply<bool>;

struct CallEvent : QEvent {
  CallEvent(QObject* r, std::function<void()> f, std::shared_ptr<Done> d)
      : QEvent(kCallEvent), receiver(r), fn(std::move(f)), done(std::move(d)) {}
  ~CallEvent() override {
    // Dropped unrun (the thread ended first): a waiter hears it.
    if (done && !ran) done->set(false);
  }
  QPointer<QObject> receiver;
  std::function<void()> fn;
  std::shared_ptr<Done> done;
  bool ran = false;
};

// One per thread that receives calls, living on it.
class Mailbox : public QObject {
 public:
  bool event(QEvent* e) override {
    acquire(e);  // before anything of the event is read
    if (e->type() != kCallEvent) return QObject::event(e);
    auto* c = static_cast<CallEvent*>(e);
    if (c->receiver) {
      c->fn();
      c->ran = true;
    }
    if (c->done) {
      c->done->set(c->ran);
      c->done.reset();
    }
    return true;
  }
};

Mailbox* mailboxOf(QThread* thread) {
  // Priority-inheriting: the line thread finds the window's mailbox here
  // while ordinary threads may hold the lock.
  static PiMutex mutex;
  static std::map<QThread*, Mailbox*> boxes;
  std::lock_guard<PiMutex> lock(mutex);
  Mailbox*& box = boxes[thread];
  if (!box) {
    box = new Mailbox;
    box->moveToThread(thread);
    // Gone with its thread: the next thread at that address gets its own.
    QObject::connect(thread, &QObject::destroyed, [thread] {
      std::lock_guard<PiMutex> l(mutex);
      boxes.erase(thread);
    });
    QObject::connect(thread, &QThread::finished, box, [thread] {
      std::lock_guard<PiMutex> l(mutex);
      auto it = boxes.find(thread);
      if (it == boxes.end()) return;
      delete it->second;
      boxes.erase(it);
    }, Qt::DirectConnection);
  }
  return box;
}

void hand(QObject* receiver, std::function<void()> fn, std::shared_ptr<Done> done) {
  auto* e = new CallEvent(receiver, std::move(fn), std::move(done));
  release(static_cast<QEvent*>(e));
  QCoreApplication::postEvent(mailboxOf(receiver->thread()), e);
}

}  // namespace

void handOver(void* token) { release(token); }
void takeOver(void* token) { acquire(token); }

void post(QObject* receiver, std::function<void()> fn) { hand(receiver, std::move(fn), nullptr); }

bool call(QObject* receiver, std::function<void()> fn) {
  auto done = std::make_shared<Done>();
  hand(receiver, std::move(fn), done);
  return done->wait();
}

}  // namespace realtime
