/*
 * Puts run records into a library from one worker thread, so callers only queue closures and
 * return. The thread first retries records that earlier failures left as files, then runs the
 * queued tasks one at a time, in order. A job that the library or its outbox does not take is
 * written as a JSON file for a later start with the same library. One mutex guards the queue,
 * flags and counter, and one condition variable wakes both the worker and those waiting for it to
 * go idle.
 */
#include "archiver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <memory>

#include "library.h"

namespace library {

namespace {
// A waiting record names its library: another library never takes it.
QString libraryKey(const QString& where) {
  const bool postgres = where.startsWith(QLatin1String("postgres"));
  // A file path is made absolute so the key does not depend on how it was typed: "lib.sqlite"
  // given in /data and "/data/lib.sqlite" match.
  return postgres ? where : QFileInfo(where).absoluteFilePath();
}
}  // namespace

QString defaultWaitingFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("Brenvik/non-archives"));
}

Archiver::Archiver(QString where, QString waitingFolder) : where_(std::move(where)), waiting_(std::move(waitingFolder)) {
  // Set before the thread exists: a drain() called at once would otherwise find an empty queue and
  // return true too early.
  busy_ = true;  // the waiting records first
  thread_ = std::thread([this] { loop(); });
}

Archiver::~Archiver() {
  // Called before mutex_ is taken, since drain() locks it itself.
  drain(std::chrono::seconds(5));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Archiver::add(ArchiveJob job, std::function<void(const Archived&)> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back([this, job = std::move(job), done = std::move(done)] {
      // done runs inside the task, while busy_ is still set, so a drain() that returns true comes
      // after it. Calling drain() from done would wait for itself until the timeout.
      const Archived a = archive(job);
      if (done) done(a);
    });
  }
  changed_.notify_all();
}

void Archiver::acknowledged(const std::string& runId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back([this, runId] {
      if (auto lib = Library::open(where_, false, nullptr)) lib->acknowledgedByBroker(runId);
    });
  }
  changed_.notify_all();
}

void Archiver::readOutbox(std::function<void(std::vector<std::pair<std::string, QByteArray>>)> told) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back([this, told = std::move(told)] {
      std::vector<std::pair<std::string, QByteArray>> records;
      if (auto lib = Library::open(where_, false, nullptr)) records = lib->outbox();
      // Called even when the library does not open, then with an empty list. Unlike done in add(),
      // told is not tested first, so it must hold a function.
      told(std::move(records));
    });
  }
  changed_.notify_all();
}

bool Archiver::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: loop() takes a task out before running it, and busy_ covers that
  // time.
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

int Archiver::takenFromWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fromWaiting_;
}

void Archiver::loop() {
  takeInWaiting();
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = false;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    // Tests the queue, not quit_, so tasks still queued at a stop are run before the thread ends.
    if (queue_.empty()) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Released while the task runs, so add() does not block on library work.
    lock.unlock();
    task();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

Archived Archiver::archive(const ArchiveJob& job) {
  // Opened for each record: a library removed meanwhile is made again, never
  // written into a file nobody can reach any more.
  QString why;
  std::unique_ptr<Library> lib = Library::open(where_, false, &why);
  std::optional<Added> added;
  if (lib) added = lib->add(job.record, job.json, job.recording, job.report, &why);
  // For the broker too: in the outbox until it has it.
  if (added && job.publish && !lib->queueForBroker(job.record.runId, job.json, &why)) added.reset();
  lib.reset();
  if (added) {
    switch (*added) {
      case Added::New: return {true, QStringLiteral("archiv\u00e9")};
      case Added::AlreadyThere: return {true, QStringLiteral("d\u00e9j\u00e0 archiv\u00e9")};
      // Returns before keepWaiting(): a conflict is not retried at the next start.
      case Added::Conflict:
        return {false, QStringLiteral("non archiv\u00e9 : un autre essai porte d\u00e9j\u00e0 l'identifiant %1 (mis de c\u00f4t\u00e9)")
                           .arg(QString::fromStdString(job.record.runId))};
    }
  }
  QString kept;
  const bool waits = keepWaiting(job, &kept);
  return {false, waits ? QStringLiteral("non archiv\u00e9 : %1 (repris au prochain d\u00e9marrage)").arg(why)
                       : QStringLiteral("non archiv\u00e9 : %1 ; et pas mis en attente : %2").arg(why, kept)};
}

bool Archiver::keepWaiting(const ArchiveJob& job, QString* why) {
  if (!QDir().mkpath(waiting_)) {
    *why = QStringLiteral("%1 ne peut pas \u00eatre cr\u00e9\u00e9").arg(waiting_);
    return false;
  }
  // The record is stored as a string, not a nested object, so its text comes back unchanged
  // instead of being reformatted by the JSON writer.
  const QJsonObject o{{"library", libraryKey(where_)},
                      {"recording", QString::fromStdString(job.recording)},
                      {"report", QString::fromStdString(job.report)},
                      {"publish", job.publish},
                      {"record", QString::fromUtf8(job.json)}};
  // The run's id names the file (a UUID: nothing a path could be steered by).
  const QString id = QString::fromStdString(job.record.runId);
  // An id that is not a UUID, such as an empty one, gives way to the hash of the JSON; the same
  // record failing twice then replaces its own file.
  const QString name = QUuid::fromString(id).isNull()
                           ? QString::fromLatin1(QCryptographicHash::hash(job.json, QCryptographicHash::Sha256).toHex())
                           : id;
  QSaveFile f(QDir(waiting_).filePath(name + QStringLiteral(".json")));
  // QSaveFile puts the file under its final name only at commit(), so takeInWaiting() does not
  // meet a half-written record.
  if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) < 0 || !f.commit()) {
    *why = f.errorString();
    return false;
  }
  return true;
}

void Archiver::takeInWaiting() {
  const QDir dir(waiting_);
  const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  if (files.isEmpty()) return;
  std::unique_ptr<Library> lib;
  for (const QString& name : files) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    // Reads at most 64 << 20 = 67108864 bytes.
    const QJsonObject o = QJsonDocument::fromJson(f.read(64 << 20)).object();
    f.close();
    if (o.value("library").toString() != libraryKey(where_)) continue;  // another library's
    const QByteArray json = o.value("record").toString().toUtf8();
    results::Record r;
    std::string unread;
    if (!results::recordFromJson(json, r, &unread)) continue;  // left for a person to look at
    if (!lib && !(lib = Library::open(where_, false, nullptr))) return;  // still away: next time
    QString why;
    std::optional<Added> added =
        lib->add(r, json, o.value("recording").toString().toStdString(), o.value("report").toString().toStdString(), &why);
    if (added && o.value("publish").toBool() && !lib->queueForBroker(r.runId, json, &why)) added.reset();
    if (!added) return;
    // Removed only once the library, and the outbox if asked for, took the record; a stop before
    // this line leaves the file to be offered again.
    QFile::remove(dir.filePath(name));
    std::lock_guard<std::mutex> lock(mutex_);
    ++fromWaiting_;
  }
}

}  // namespace library
