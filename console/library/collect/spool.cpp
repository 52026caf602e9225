/*
 * Keeps records in a two-table SQLite file from their arrival until their removal. put appends to
 * received, waiting reads the lowest seq values there without removing them, and done or reject
 * takes them out later, so a caller that stops in between finds the same records again. Writes
 * from put, done and reject take turns on one mutex shared by the process; reads take no lock. A
 * spool owns one named Qt connection, set up in open and unregistered in the destructor.
 */
#include "spool.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <mutex>

namespace collect {

namespace {

QAtomicInteger<int> connections;
// The process's writers take turns here rather than in SQLite's busy wait,
// which sleeps in steps of up to 100 ms and lets a stream of small writes
// starve a larger one.
std::mutex writing;

// The values have to stand in the order of the statement's question marks. why may be null, and is
// written only on failure.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, QString* why) {
  if (!q.prepare(sql)) {
    if (why) *why = q.lastError().text();
    return false;
  }
  for (const QVariant& v : values) q.addBindValue(v);
  if (q.exec()) return true;
  if (why) *why = q.lastError().text();
  return false;
}

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

}  // namespace

QString defaultSpoolPath(const QString& clientId) {
  // systemd may give several directories separated by colons; the first is used.
  QString dir = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
  if (dir.isEmpty()) {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    dir = QDir(state.isEmpty() ? QDir::home().filePath(QStringLiteral(".local/state")) : state)
              .filePath(QStringLiteral("brenvik-collect"));
  }
  QString name = clientId;
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.')) c = QLatin1Char('_');
  if (name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
  return QDir(dir).filePath(name + QStringLiteral(".spool.sqlite"));
}

std::unique_ptr<Spool> Spool::open(const QString& path, QString* why, bool synced) {
  const QFileInfo file(path);
  if (!QDir().mkpath(file.absolutePath())) {
    if (why) *why = QStringLiteral("%1: cannot make its folder").arg(path);
    return nullptr;
  }
  if (file.exists() && !file.isFile()) {
    if (why) *why = QStringLiteral("%1: not a file").arg(path);
    return nullptr;
  }
  // The number keeps connection names apart, as addDatabase replaces a connection of the same
  // name. db is declared after s, so on an early return it is gone before s unregisters the
  // connection.
  std::unique_ptr<Spool> s(new Spool(QStringLiteral("brenvik-spool-%1").arg(connections.fetchAndAddOrdered(1))));
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s->connection_);
  db.setDatabaseName(path);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  QString problem;
  if (db.open()) {
    QSqlQuery q(db);
    // A record acknowledged is on the disk: the write-ahead log synced at every commit.
    const QStringList statements = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        synced ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS received (seq INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, "
                       "payload BLOB NOT NULL, at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS rejected (seq INTEGER PRIMARY KEY, topic TEXT NOT NULL, "
                       "payload BLOB NOT NULL, at TEXT NOT NULL, why TEXT NOT NULL)")};
    for (const QString& sql : statements)
      if (!q.exec(sql)) {
        problem = q.lastError().text();
        break;
      }
  } else {
    problem = db.lastError().text();
  }
  if (!problem.isEmpty()) {
    if (why) *why = QStringLiteral("%1: %2").arg(path, problem);
    return nullptr;
  }
  return s;
}

Spool::~Spool() {
  put_.reset();  // before its connection goes
  {
    // The false keeps database() from opening a closed connection. The block ends this handle's
    // life before removeDatabase, which expects none in use.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

bool Spool::put(const QByteArray& topic, const QByteArray& payload, QString* why) {
  std::lock_guard<std::mutex> lock(writing);
  // put_ is set only after a successful prepare, so a failed one is tried again at the next call.
  if (!put_) {
    auto q = std::make_unique<QSqlQuery>(QSqlDatabase::database(connection_));
    if (!q->prepare(QStringLiteral("INSERT INTO received (topic, payload, at) VALUES (?, ?, ?)"))) {
      if (why) *why = q->lastError().text();
      return false;
    }
    put_ = std::move(q);
  }
  put_->bindValue(0, QString::fromUtf8(topic));
  put_->bindValue(1, payload);
  put_->bindValue(2, now());
  if (put_->exec()) return true;
  if (why) *why = put_->lastError().text();
  return false;
}

std::vector<Spool::Item> Spool::waiting(int max, QString* why, int share, int shares) const {
  QSqlQuery q(QSqlDatabase::database(connection_));
  q.setForwardOnly(true);
  std::vector<Item> out;
  // With 3 shares, share 1 reads seq 1, 4, 7 and so on, so takers that agree on shares never get
  // the same record. The max keeps the modulus from being zero.
  if (!run(q, QStringLiteral("SELECT seq, topic, payload FROM received WHERE seq % ? = ? ORDER BY seq LIMIT ?"),
           {std::max(1, shares), share, max}, why))
    return out;
  while (q.next()) out.push_back({q.value(0).toLongLong(), q.value(1).toString().toUtf8(), q.value(2).toByteArray()});
  return out;
}

bool Spool::done(const std::vector<qint64>& seqs, QString* why) {
  if (seqs.empty()) return true;
  // One statement: the writer's lock taken once.
  QString list;
  // Numbers need no quoting, so they go straight into the statement's text.
  for (qint64 seq : seqs) list += (list.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(seq);
  std::lock_guard<std::mutex> lock(writing);
  QSqlQuery q(QSqlDatabase::database(connection_));
  return run(q, QStringLiteral("DELETE FROM received WHERE seq IN (%1)").arg(list), {}, why);
}

bool Spool::reject(const Item& item, const QString& reason, QString* why) {
  std::lock_guard<std::mutex> lock(writing);
  QSqlDatabase db = QSqlDatabase::database(connection_);
  if (!db.transaction()) {
    if (why) *why = db.lastError().text();
    return false;
  }
  QSqlQuery q(db);
  // Copy and removal share the transaction, so a failure of either leaves the record in received.
  // AUTOINCREMENT never gives a seq twice, so REPLACE can only meet an earlier copy of the same
  // record.
  if (!run(q, QStringLiteral("INSERT OR REPLACE INTO rejected (seq, topic, payload, at, why) VALUES (?, ?, ?, ?, ?)"),
           {item.seq, QString::fromUtf8(item.topic), item.payload, now(), reason}, why) ||
      !run(q, QStringLiteral("DELETE FROM received WHERE seq = ?"), {item.seq}, why)) {
    db.rollback();
    return false;
  }
  if (db.commit()) return true;
  if (why) *why = db.lastError().text();
  return false;
}

long long Spool::count(bool rejected) const {
  QSqlQuery q(QSqlDatabase::database(connection_));
  // A failed question answers -1, which an empty table (0) cannot be mistaken for.
  if (!q.exec(rejected ? QStringLiteral("SELECT COUNT(*) FROM rejected") : QStringLiteral("SELECT COUNT(*) FROM received")) ||
      !q.next())
    return -1;
  return q.value(0).toLongLong();
}

}  // namespace collect
