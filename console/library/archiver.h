#pragma once
// Takes each run's record into the library on a thread of its own, never the
// window's. A record the library cannot take (locked, full, removed, its
// server away) loses nothing: it waits as a file in the waiting folder, and
// the next archiver for the same library takes it in first. A run's outcome
// and its files never depend on this.
//
// Threads: add() and drain() from any thread; `done` is called on the
// archiver's thread, which alone opens and uses its library connection.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "results.h"

namespace library {

struct ArchiveJob {
  results::Record record;
  QByteArray json;  // the record as written beside its recording
  std::string recording, report;
  bool publish = false;  // kept in the outbox too, until the broker has it
};

struct Archived {
  bool ok = false;
  QString text;  // "archivé", "déjà archivé", "non archivé : …" (the operator's words)
};

class Archiver {
 public:
  // `where`: the library (a file path or a postgresql:// address);
  // `waitingFolder`: where records wait that could not be taken in.
  Archiver(QString where, QString waitingFolder);
  // Finishes what is queued (at most a few seconds), then ends its thread.
  ~Archiver();
  Archiver(const Archiver&) = delete;
  Archiver& operator=(const Archiver&) = delete;

  void add(ArchiveJob job, std::function<void(const Archived&)> done = {});
  // The broker has the record of `runId`: out of the outbox.
  void acknowledged(const std::string& runId);
  // The outbox's records (run id, JSON), oldest first, told on the archiver's thread.
  void readOutbox(std::function<void(std::vector<std::pair<std::string, QByteArray>>)> told);
  // Until every job queued so far is done; false when `timeout` came first.
  bool drain(std::chrono::milliseconds timeout);
  QString where() const { return where_; }
  // How many waiting records were taken in as it started.
  int takenFromWaiting() const;

 private:
  void loop();
  Archived archive(const ArchiveJob& job);
  bool keepWaiting(const ArchiveJob& job, QString* why);
  void takeInWaiting();

  const QString where_, waiting_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;  // each run on the archiver's thread
  bool busy_ = false, quit_ = false;
  int fromWaiting_ = 0;  // under mutex_
  std::thread thread_;
};

// The folder where records wait for the library: the user's data folder.
QString defaultWaitingFolder();

}  // namespace library
