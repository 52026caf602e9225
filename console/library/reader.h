#pragma once
// The library read for a window, on a thread of its own that holds the
// connection for its life: each question is answered there, and the
// window's thread waits for an answer kPatience at most. A library that does
// not answer by then (a server that stopped answering, a file locked for
// long) is said to be out of reach ("bibliothèque injoignable") and the
// window goes on: the stop key, the menus and the instruments are never held
// by it. While a question is still unanswered, the next ones are answered
// "injoignable" at once; once it comes back, questions go through again. A
// server's statements are bounded by its own statement_timeout as well.
//
// Made, asked and ended on one thread (the window's). A reader whose thread
// is stuck in a question when it ends leaves that thread to finish alone.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handoff.h"
#include "library.h"

namespace library {

class Reader {
 public:
  static constexpr std::chrono::milliseconds kPatience{400};
  static constexpr std::chrono::milliseconds kOpenPatience{6000};  // a server's connect_timeout is 5 s
  static const QString kOutOfReach;  // "bibliothèque injoignable"

  // The library at `where`, opened read-only on the reader's thread; null
  // with why when it cannot be opened (or did not open in kOpenPatience).
  static std::unique_ptr<Reader> open(const QString& where, QString* why);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool isPostgres() const { return postgres_; }
  // Each empty (and `why` kOutOfReach) when no answer came in time.
  std::optional<std::vector<RunRow>> history(const Filter& f, const Library::Order& order, int limit, int offset,
                                             QString* why);
  std::optional<long long> count(const Filter& f, QString* why);
  std::optional<std::vector<std::string>> firmwares(QString* why);
  std::optional<std::vector<std::string>> measurementNames(QString* why);
  std::optional<std::vector<TrendPoint>> trend(const std::string& name, const Filter& f, QString* why);

 private:
  struct State;
  explicit Reader(std::shared_ptr<State> state);
  // Runs `job` on the reader's thread; its answer, or empty (and `why`
  // kOutOfReach) after `patience`, or at once while a question is late.
  template <typename T>
  std::optional<T> answer(std::function<T()> job, QString* why, std::chrono::milliseconds patience = kPatience);
  // A question to the library; `why` also gets the library's own complaint.
  template <typename T>
  std::optional<T> ask(std::function<T(Library&, QString*)> question, QString* why);

  std::shared_ptr<State> state_;
  bool postgres_ = false;
};

}  // namespace library
