#include "reader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace library {

const QString Reader::kOutOfReach = QStringLiteral("biblioth\u00e8que injoignable");

// Shared with the reader's thread, which may outlive the reader.
struct Reader::State {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> jobs;  // under mutex
  int unanswered = 0;                      // under mutex: asked, not yet done
  bool late = false;                       // under mutex: a question not answered in time is still under way
  bool quit = false;                       // under mutex
  bool abandoned = false;                  // under mutex: the reader went while a question was stuck
  std::unique_ptr<Library> lib;            // the reader's thread's alone
  std::thread thread;

  void loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return quit || !jobs.empty(); });
      if (jobs.empty()) break;  // quitting, all done
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
      --unanswered;
      if (unanswered == 0) late = false;
    }
    const bool leave = abandoned;
    lock.unlock();
    // Its connection closed on the thread that opened it; one abandoned in a
    // stuck question is left as it is (the program may be ending meanwhile).
    if (leave) (void)lib.release();
    else lib.reset();
  }
};

Reader::Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}

Reader::~Reader() {
  bool stuck = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->quit = true;
    stuck = state_->unanswered > 0;
    if (stuck) {
      state_->unanswered -= static_cast<int>(state_->jobs.size());
      state_->jobs.clear();  // what waits behind the stuck one is not asked any more
      state_->abandoned = true;
    }
  }
  state_->work.notify_all();
  // A thread stuck in a question finishes alone, with the state it shares.
  if (stuck) state_->thread.detach();
  else state_->thread.join();
}

template <typename T>
std::optional<T> Reader::ask(std::function<T(Library&)> job, QString* why, std::chrono::milliseconds patience) {
  auto reply = std::make_shared<realtime::Reply<T>>();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->late) {  // still in a question it did not answer in time: out of reach now
      if (why) *why = kOutOfReach;
      return std::nullopt;
    }
    ++state_->unanswered;
    State* s = state_.get();
    state_->jobs.push_back([s, job = std::move(job), reply] {
      if (s->lib) reply->set(job(*s->lib));
      else reply->set(T{});
    });
  }
  state_->work.notify_all();
  if (std::optional<T> got = reply->waitFor(patience)) return got;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->unanswered > 0) {
      state_->late = true;
      if (why) *why = kOutOfReach;
      return std::nullopt;
    }
  }
  return reply->waitFor(std::chrono::milliseconds(0));  // answered just as the wait ended
}

std::unique_ptr<Reader> Reader::open(const QString& where, QString* why) {
  auto state = std::make_shared<State>();
  // The thread shares the state: one left to finish a stuck question alone
  // still has it after the reader has gone.
  state->thread = std::thread([state] { state->loop(); });
  std::unique_ptr<Reader> reader(new Reader(state));
  struct Opened {
    bool ok = false;
    bool postgres = false;
    QString why;
  };
  State* s = state.get();
  // Opening is the one question asked without a library yet.
  auto reply = std::make_shared<realtime::Reply<Opened>>();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->unanswered;
    s->jobs.push_back([s, where, reply] {
      Opened o;
      s->lib = Library::open(where, true, &o.why);
      o.ok = s->lib != nullptr;
      o.postgres = o.ok && s->lib->isPostgres();
      reply->set(o);
    });
  }
  s->work.notify_all();
  const std::optional<Opened> got = reply->waitFor(kOpenPatience);
  if (!got) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->late = true;
  }
  if (!got || !got->ok) {
    if (why) *why = got ? got->why : kOutOfReach;
    return nullptr;
  }
  reader->postgres_ = got->postgres;
  return reader;
}

std::optional<std::vector<RunRow>> Reader::history(const Filter& f, const Library::Order& order, int limit, int offset,
                                                   QString* why) {
  auto err = std::make_shared<QString>();
  auto got = ask<std::vector<RunRow>>(
      [f, order, limit, offset, err](Library& l) { return l.history(f, order, limit, offset, err.get()); }, why);
  if (got && why && !err->isEmpty()) *why = *err;
  return got;
}

std::optional<long long> Reader::count(const Filter& f, QString* why) {
  auto err = std::make_shared<QString>();
  auto got = ask<long long>([f, err](Library& l) { return l.count(f, err.get()); }, why);
  if (got && why && !err->isEmpty()) *why = *err;
  return got;
}

std::optional<std::vector<std::string>> Reader::firmwares(QString* why) {
  return ask<std::vector<std::string>>([](Library& l) { return l.firmwares(); }, why);
}

std::optional<std::vector<std::string>> Reader::measurementNames(QString* why) {
  auto err = std::make_shared<QString>();
  auto got = ask<std::vector<std::string>>([err](Library& l) { return l.measurementNames(err.get()); }, why);
  if (got && why && !err->isEmpty()) *why = *err;
  return got;
}

std::optional<std::vector<TrendPoint>> Reader::trend(const std::string& name, const Filter& f, QString* why) {
  auto err = std::make_shared<QString>();
  auto got = ask<std::vector<TrendPoint>>([name, f, err](Library& l) { return l.trend(name, f, err.get()); }, why);
  if (got && why && !err->isEmpty()) *why = *err;
  return got;
}

}  // namespace library
