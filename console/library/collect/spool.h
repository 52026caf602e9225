#pragma once
// The collector's spool: every record the broker delivers is written here,
// durably (SQLite, WAL, synchronous=FULL), before the client library
// acknowledges it, and leaves only once it is in the library. A collector
// killed, a power cut, or a library away for an hour lose nothing: the next
// start takes in what the spool still holds.
//
//   received(seq, topic, payload, at)       waiting for the library, oldest first
//   rejected(seq, topic, payload, at, why)  not taken (not a record, or one the
//                                           library refuses alone): kept, never dropped
//
// Threads: one Spool a thread (Qt SQL's rule); several may open one file.

#include <QByteArray>
#include <QSqlQuery>
#include <QString>
#include <memory>
#include <vector>

namespace collect {

class Spool {
 public:
  struct Item {
    qint64 seq = 0;
    QByteArray topic, payload;
  };
  // `synced`: every write of this opening on the disk before it returns (the
  // intake's); else on the disk soon (the takers': a record taken in whose
  // removal is lost is taken in again, and the library keeps it once).
  static std::unique_ptr<Spool> open(const QString& path, QString* why, bool synced = true);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Written and on the disk when true.
  bool put(const QByteArray& topic, const QByteArray& payload, QString* why);
  // At most `max` waiting records, oldest first; with several takers, those
  // of share `share` out of `shares` only.
  std::vector<Item> waiting(int max, QString* why = nullptr, int share = 0, int shares = 1) const;
  // Taken in: out of the spool.
  bool done(const std::vector<qint64>& seqs, QString* why = nullptr);
  // Not taken, and why: moved aside in the same file.
  bool reject(const Item& item, const QString& reason, QString* why = nullptr);
  // How many records wait, or were rejected.
  long long count(bool rejected = false) const;

 private:
  explicit Spool(QString connection) : connection_(std::move(connection)) {}
  QString connection_;
  std::unique_ptr<QSqlQuery> put_;  // prepared once: a record a call
};

// Where the spool lives when none is named: systemd's state directory
// ($STATE_DIRECTORY), else $XDG_STATE_HOME/brenvik-collect (~/.local/state/…),
// one file a client id (a session at the broker, a spool).
QString defaultSpoolPath(const QString& clientId);

}  // namespace collect
