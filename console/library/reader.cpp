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
std::optional<T> Reader::answer(std::function<T()> job, QString* why, std::chrono::milliseconds patience) {
  auto reply = std::make_shared<realtime::Reply<T>>();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->late) {  // still in a question it did not answer in time: out of reach now
      if (why) *why = kOutOfReach;
      return std::nullopt;
    }
    ++state_->unanswered;
    state_->jobs.push_back([job = std::move(job), reply] { reply->set(job()); });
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

template <typename T>
std::optional<T> Reader::ask(std::function<T(Library&, QString*)> question, QString* why) {
  // The library's own complaint, kept beside the answer: the question may
  // finish after the asker stopped waiting.
  auto err = std::make_shared<QString>();
  State* s = state_.get();
  std::optional<T> got = answer<T>(
      [s, question = std::move(question), err] { return s->lib ? question(*s->lib, err.get()) : T{}; }, why);
  if (got && why && !err->isEmpty()) *why = *err;
  return got;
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
  // Opening is the one question asked without a library yet.
  State* s = state.get();
  const std::optional<Opened> got = reader->answer<Opened>(
      [s, where] {
        Opened o;
        s->lib = Library::open(where, true, &o.why);
        o.ok = s->lib != nullptr;
        o.postgres = o.ok && s->lib->isPostgres();
        return o;
      },
      why, kOpenPatience);
  if (!got || !got->ok) {
    if (why && got) *why = got->why;
    return nullptr;
  }
  reader->postgres_ = got->postgres;
  return reader;
}

std::optional<std::vector<RunRow>> Reader::history(const Filter& f, const Library::Order& order, int limit, int offset,
                                                   QString* why) {
  return ask<std::vector<RunRow>>(
      [f, order, limit, offset](Library& l, QString* err) { return l.history(f, order, limit, offset, err); }, why);
}

std::optional<long long> Reader::count(const Filter& f, QString* why) {
  return ask<long long>([f](Library& l, QString* err) { return l.count(f, err); }, why);
}

std::optional<std::vector<std::string>> Reader::firmwares(QString* why) {
  return ask<std::vector<std::string>>([](Library& l, QString*) { return l.firmwares(); }, why);
}

std::optional<std::vector<std::string>> Reader::measurementNames(QString* why) {
  return ask<std::vector<std::string>>([](Library& l, QString* err) { return l.measurementNames(err); }, why);
}

std::optional<std::vector<TrendPoint>> Reader::trend(const std::string& name, const Filter& f, QString* why) {
  return ask<std::vector<TrendPoint>>([name, f](Library& l, QString* err) { return l.trend(name, f, err); }, why);
}

}  // namespace library
