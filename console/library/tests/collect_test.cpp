// brenvik-collect against a real PostgreSQL (the test runs under
// pg_virtualenv, which gives it a server of its own through $PGHOST,
// $PGPORT, $PGUSER, $PGPASSWORD and $PGDATABASE) and a real mosquitto: three
// benches publish their records while the collector is killed and started
// again and the broker is restarted; every record ends in the database once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <mosquitto.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "add_all_check.h"
#include "library.h"
#include "mqtt_broker.h"
#include "reader.h"
#include "spool.h"

namespace {

QString postgresUrl() {
  return QStringLiteral("postgresql://%1@%2:%3/%4")
      .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"),
           qEnvironmentVariable("PGDATABASE"));
}

results::Record aRecord(const std::string& bench, int i) {
  results::Record r;
  r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  r.serial = "SN-" + std::to_string(i);
  r.attempt = 1;
  r.bench = bench;
  r.script = "recette.js";
  r.start = r.end = "2026-12-17T10:00:00.000Z";
  for (int m = 0; m < 3; ++m) {
    results::Accumulator a;
    a.add(10 + m);
    r.measurements.push_back(results::measurement("m" + std::to_string(m), "battery_current", "A", a.stats(0, 1), 0.0, 20.0));
  }
  return r;
}

// A bench that publishes its records (QoS 1, retained, as the console does)
// and keeps each until the broker has it, sending again whatever was in
// flight when the connection dropped.
class Bench {
 public:
  Bench(std::string name, int port, int records) : name_(std::move(name)) {
    for (int i = 0; i < records; ++i) waiting_.push_back(results::recordJson(aRecord(name_, i)).toStdString());
    mosq_ = mosquitto_new(("bench-" + name_).c_str(), false, this);
    mosquitto_connect_callback_set(mosq_, [](struct mosquitto*, void* self, int rc) {
      if (rc == 0) static_cast<Bench*>(self)->connected_ = true;
    });
    mosquitto_disconnect_callback_set(mosq_, [](struct mosquitto*, void* self, int) {
      auto* b = static_cast<Bench*>(self);
      std::lock_guard<std::mutex> lock(b->mutex_);
      b->connected_ = false;
      for (auto& [mid, i] : b->inFlight_) b->again_.insert(i);
      b->inFlight_.clear();
    });
    mosquitto_publish_callback_set(mosq_, [](struct mosquitto*, void* self, int mid) {
      auto* b = static_cast<Bench*>(self);
      std::lock_guard<std::mutex> lock(b->mutex_);
      if (b->inFlight_.erase(mid)) ++b->acked_;
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 2, false);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq_);
    thread_ = std::thread([this] { run(); });
  }
  ~Bench() {
    done_ = true;
    thread_.join();
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  int acked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acked_;
  }

 private:
  void run() {
    std::size_t next = 0;
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::lock_guard<std::mutex> lock(mutex_);
      if (!connected_) continue;
      int i = -1;
      if (!again_.empty()) {
        i = *again_.begin();
        again_.erase(again_.begin());
      } else if (next < waiting_.size()) {
        i = static_cast<int>(next++);
      }
      if (i < 0) continue;
      int mid = 0;
      const std::string& json = waiting_[static_cast<std::size_t>(i)];
      const std::string topic = "labo/" + name_ + "/results";
      if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(json.size()), json.data(), 1, true) == MOSQ_ERR_SUCCESS)
        inFlight_[mid] = i;
      else
        again_.insert(i);
    }
  }
  std::string name_;
  std::vector<std::string> waiting_;
  struct mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::map<int, int> inFlight_;
  std::set<int> again_;
  int acked_ = 0;
  bool connected_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One statement through a connection of its own: whether it ran, and its
// first answer's first value (or -1).
long long ask(const char* sql, bool* ran = nullptr) {
  long long n = -1;
  bool ok = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "count");
    db.setHostName(qEnvironmentVariable("PGHOST"));
    db.setPort(qEnvironmentVariable("PGPORT").toInt());
    db.setDatabaseName(qEnvironmentVariable("PGDATABASE"));
    db.setUserName(qEnvironmentVariable("PGUSER"));
    db.setPassword(qEnvironmentVariable("PGPASSWORD"));
    if (db.open()) {
      QSqlQuery q(db);
      ok = q.exec(sql);
      if (ok && q.next()) n = q.value(0).toLongLong();
    }
  }
  QSqlDatabase::removeDatabase("count");
  if (ran) *ran = ok;
  return n;
}
long long count(const char* sql) { return ask(sql); }
bool execute(const char* sql) {
  bool ran = false;
  ask(sql, &ran);
  return ran;
}

class Collector {
 public:
  Collector(int port, QString spool = QString()) : port_(port), spool_(std::move(spool)) {
    if (spool_.isEmpty()) spool_ = dir_.filePath("collect.spool.sqlite");
    start();
  }
  ~Collector() {
    p_.terminate();
    if (!p_.waitForFinished(5000)) p_.kill();
    p_.waitForFinished(2000);
  }
  void start() {
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start(QStringLiteral(BRENVIK_COLLECT), {"--broker", QStringLiteral("mqtt://127.0.0.1:%1/labo").arg(port_), "--library",
                                               postgresUrl(), "--client-id", "collect-test", "--spool", spool_});
    p_.waitForStarted();
  }
  void kill() {
    p_.kill();
    p_.waitForFinished(3000);
  }
  QProcess p_;
  int port_;
  QTemporaryDir dir_;
  QString spool_;
};

bool until(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

TEST(Collect, threeBenchesABrokerRestartAndAKilledCollectorEveryRecordOnce) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  mosquitto_lib_init();
  testsupport::MqttBroker broker;
  broker.setPersistent(true);
  ASSERT_TRUE(broker.start());
  constexpr int kPerBench = 150;
  Collector collector(broker.port());
  // The collector's session is known to the broker before the benches publish.
  ASSERT_TRUE(until([] { return count("SELECT COUNT(*) FROM runs") == 0; }, 20000)) << "the collector made no tables";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    Bench a("banc-1", broker.port(), kPerBench), b("banc-2", broker.port(), kPerBench), c("banc-3", broker.port(), kPerBench);
    const auto acked = [&] { return a.acked() + b.acked() + c.acked(); };
    // A third of the way: the collector killed, and started again a little later.
    ASSERT_TRUE(until([&] { return acked() >= kPerBench; }, 60000));
    collector.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    collector.start();
    // Two thirds: the broker restarted.
    ASSERT_TRUE(until([&] { return acked() >= 2 * kPerBench; }, 60000));
    broker.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(until([&] { return acked() >= 3 * kPerBench; }, 60000)) << acked();
  }
  if (!until([] { return count("SELECT COUNT(*) FROM runs") >= 3 * kPerBench; }, 60000)) {
    // What the broker did with the collector's session.
    std::ifstream log(broker.logFile());
    std::string line, said;
    while (std::getline(log, line))
      if (line.find("collect-test") != std::string::npos) said += line + "\n";
    FAIL() << count("SELECT COUNT(*) FROM runs") << " runs; the broker's log:\n" << said.substr(said.size() > 4000 ? said.size() - 4000 : 0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // nothing more comes
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs"), 3 * kPerBench);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT bench) FROM runs"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurements"), 3 * 3 * kPerBench);  // never a run's rows twice
  EXPECT_EQ(count("SELECT COUNT(*) FROM conflicts"), 0);
  // The lab's library as the console reads it.
  QString why;
  const auto lib = library::Library::open(postgresUrl(), true, &why);
  ASSERT_TRUE(lib) << why.toStdString();
  EXPECT_EQ(lib->history({}).size(), 3u * kPerBench);
  library::Filter one;
  one.bench = "banc-2";
  EXPECT_EQ(lib->trend("m1", one).size(), static_cast<std::size_t>(kPerBench));
}

// The client library acknowledges a record as it hands it over: a
// collector killed while the library cannot take records must have them on
// its disk, and take them in at its next start. Then a record the library
// refuses on its own (a NUL in a text, which PostgreSQL never stores) is kept
// in the spool and holds nothing up.
TEST(Collect, recordsAcknowledgedWhileTheLibraryRefusesSurviveAKillAndABadOneHoldsNothingUp) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  mosquitto_lib_init();
  testsupport::MqttBroker broker;
  broker.setPersistent(true);
  ASSERT_TRUE(broker.start());
  QTemporaryDir dir;
  const QString spoolPath = dir.filePath("spool.sqlite");
  Collector collector(broker.port(), spoolPath);
  ASSERT_TRUE(until([] { return count("SELECT COUNT(*) FROM runs") >= 0; }, 20000)) << "the collector made no tables";
  const long long runs0 = count("SELECT COUNT(*) FROM runs");
  // The library refuses every run from now on (as a server in trouble would).
  ASSERT_TRUE(execute("ALTER TABLE runs ADD CONSTRAINT away CHECK (false) NOT VALID"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr int kRecords = 40;
  {
    Bench bench("banc-k", broker.port(), kRecords);
    ASSERT_TRUE(until([&] { return bench.acked() >= kRecords; }, 30000));
  }
  QString why;
  auto spool = collect::Spool::open(spoolPath, &why);
  ASSERT_TRUE(spool) << why.toStdString();
  ASSERT_TRUE(until([&] { return spool->count() >= kRecords; }, 30000)) << spool->count() << " records spooled";
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs"), runs0);
  collector.kill();  // SIGKILL, with every record acknowledged and none in the library
  ASSERT_TRUE(execute("ALTER TABLE runs DROP CONSTRAINT away"));
  collector.start();
  ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-k'") >= kRecords; }, 30000))
      << count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-k'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurements WHERE bench = 'banc-k'"), 3 * kRecords);
  ASSERT_TRUE(until([&] { return spool->count() == 0; }, 10000));

  // A record the library refuses alone, then good ones.
  results::Record bad = aRecord("banc-n", 0);
  bad.serial = std::string("SN-") + '\0' + "0";
  {
    std::vector<std::string> records{results::recordJson(bad).toStdString()};
    for (int i = 1; i <= 3; ++i) records.push_back(results::recordJson(aRecord("banc-n", i)).toStdString());
    struct mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", broker.port(), 10), MOSQ_ERR_SUCCESS);
    for (const std::string& json : records)
      ASSERT_EQ(mosquitto_publish(m, nullptr, "labo/banc-n/results", static_cast<int>(json.size()), json.data(), 1, false),
                MOSQ_ERR_SUCCESS);
    for (int i = 0; i < 50; ++i) mosquitto_loop(m, 20, 1);
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
  }
  ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-n'") >= 3; }, 30000))
      << count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-n'");
  ASSERT_TRUE(until([&] { return spool->count(true) == 1; }, 10000)) << spool->count(true) << " rejected";
  EXPECT_EQ(spool->count(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-n'"), 3);

  // Records that are not what they say: each kept aside with its reason, a
  // good one after them taken.
  results::Record other = aRecord("banc-x", 10), noUuid = aRecord("banc-n", 11), lying = aRecord("banc-n", 12);
  noUuid.runId = "pas-un-uuid";
  lying.measurements[1].pass = false;  // 11 A within 0..20 A
  QByteArray twice = results::recordJson(aRecord("banc-n", 13));
  twice.replace(0, 1, "{\"outcome\":\"failed\",");
  const QByteArray huge = results::recordJson(aRecord("banc-n", 14)) + QByteArray(9 << 20, ' ');
  const struct {
    QByteArray payload;
    const char* why;
  } hostile[] = {
      {results::recordJson(other), "the record's bench \"banc-x\" is not the topic's \"banc-n\""},
      {results::recordJson(noUuid), "its run id \"pas-un-uuid\" is not a UUID"},
      {results::recordJson(lying), "the check \"m1\" says failed against its value and bounds"},
      {twice, "the key \"outcome\" twice in one object"},
      {huge, "larger than 8 MiB"},
  };
  {
    struct mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", broker.port(), 10), MOSQ_ERR_SUCCESS);
    std::vector<QByteArray> payloads;
    for (const auto& h : hostile) payloads.push_back(h.payload);
    payloads.push_back(results::recordJson(aRecord("banc-n", 15)));
    for (const QByteArray& p : payloads)
      ASSERT_EQ(mosquitto_publish(m, nullptr, "labo/banc-n/results", static_cast<int>(p.size()), p.constData(), 1, false),
                MOSQ_ERR_SUCCESS);
    for (int i = 0; i < 200; ++i) mosquitto_loop(m, 20, 1);
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
  }
  ASSERT_TRUE(until([&] { return count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-n'") >= 4; }, 30000));
  ASSERT_TRUE(until([&] { return spool->count(true) == 1 + static_cast<long long>(std::size(hostile)); }, 10000))
      << spool->count(true) << " rejected";
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-n'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM runs WHERE bench = 'banc-x'"), 0);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "rejected");
    db.setDatabaseName(spoolPath);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT why FROM rejected ORDER BY seq"));
    QStringList why;
    while (q.next()) why << q.value(0).toString();
    ASSERT_EQ(why.size(), 1 + static_cast<int>(std::size(hostile)));
    EXPECT_TRUE(why[0].contains("NUL")) << why[0].toStdString();
    for (std::size_t i = 0; i < std::size(hostile); ++i)
      EXPECT_TRUE(why[static_cast<int>(i) + 1].contains(QString::fromUtf8(hostile[i].why))) << why[static_cast<int>(i) + 1].toStdString();
  }
  QSqlDatabase::removeDatabase("rejected");
}

TEST(Collect, recordsReceivedTogetherGoInOneStatementEachSettledAsAlone) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  QString why;
  auto lib = library::Library::open(postgresUrl(), false, &why);
  ASSERT_TRUE(lib) << why.toStdString();
  checkAddAll(
      *lib,
      [](const std::string& id) {
        results::Record r = aRecord("banc-8", 1);
        r.runId = id;
        return r;
      },
      count);
}

// The same run id with another content is kept aside, never written over.
TEST(Collect, anotherContentUnderAKnownIdIsKeptAside) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  QString why;
  auto lib = library::Library::open(postgresUrl(), false, &why);
  ASSERT_TRUE(lib) << why.toStdString();
  results::Record r = aRecord("banc-9", 1);
  // Quotes and backslashes in a text, in its own column and in the record's.
  r.operatorName = "Anne \"la rapide\" C:\\bancs\\";
  EXPECT_EQ(lib->add(r, results::recordJson(r), "", "", &why), library::Added::New) << why.toStdString();
  EXPECT_EQ(lib->add(r, results::recordJson(r), "", "", &why), library::Added::AlreadyThere);
  EXPECT_EQ(count(("SELECT COUNT(*) FROM runs WHERE operator = 'Anne \"la rapide\" C:\\bancs\\' AND id = '" + r.runId + "'").c_str()), 1);
  r.outcome = results::Outcome::Failed;
  EXPECT_EQ(lib->add(r, results::recordJson(r), "", "", &why), library::Added::Conflict);
  EXPECT_EQ(QJsonDocument::fromJson(lib->recordOf(r.runId)).object().value("outcome").toString(), "passed");
}

}  // namespace

namespace {

// A server that stops answering (its backend paused with SIGSTOP, as a
// machine that hangs would leave it): the window's reader answers "out of
// reach" within its patience, at once while the question is still under way,
// ends without waiting for it, and answers again once the server does.
TEST(Collect, aReaderOfAServerThatStopsAnsweringNeverHoldsItsWindow) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  QString why;
  {
    auto writer = library::Library::open(postgresUrl(), false, &why);
    ASSERT_TRUE(writer) << why.toStdString();
    const results::Record r = aRecord("banc-r", 1);
    ASSERT_NE(writer->add(r, results::recordJson(r), "", "", &why), library::Added::Conflict) << why.toStdString();
  }
  // The reader's own backend: the one client other than this question's.
  const auto readerBackend = [] {
    return count("SELECT MAX(pid) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND backend_type = 'client backend' AND pid <> pg_backend_pid()");
  };
  for (const bool endWhileStuck : {false, true}) {
    SCOPED_TRACE(endWhileStuck ? "ended while stuck" : "answering again");
    auto reader = library::Reader::open(postgresUrl(), &why);
    ASSERT_TRUE(reader) << why.toStdString();
    library::Filter banc;
    banc.bench = "banc-r";
    ASSERT_EQ(reader->count(banc, &why).value_or(-1), 1);
    const long long pid = readerBackend();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader->count(banc, &why));
    EXPECT_EQ(why, library::Reader::kOutOfReach);
    EXPECT_LT(std::chrono::steady_clock::now() - began, library::Reader::kPatience + std::chrono::milliseconds(300));
    began = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader->history(banc, {}, 10, 0, &why));  // still in the last question: at once
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
    if (endWhileStuck) {
      began = std::chrono::steady_clock::now();
      reader.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
      ::kill(static_cast<pid_t>(pid), SIGCONT);
      // The abandoned question finishes alone before the test goes on.
      const std::string idle = "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'idle' AND pid = " + std::to_string(pid);
      EXPECT_TRUE(until([&] { return count(idle.c_str()) == 1; }, 10000));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
      EXPECT_TRUE(until([&] { return reader->count(banc, &why).value_or(-1) == 1; }, 10000)) << why.toStdString();
    }
  }
}

}  // namespace

namespace {

// A start with its tables already there says nothing of them.
TEST(Collect, aStartWithItsTablesThereSaysNothingOfThem) {
  if (qEnvironmentVariableIsEmpty("PGHOST")) GTEST_FAIL() << "run under pg_virtualenv: no PostgreSQL server given";
  QString why;
  ASSERT_TRUE(library::Library::open(postgresUrl(), false, &why)) << why.toStdString();  // the tables, made
  QTemporaryDir dir;
  QProcess p;
  p.start(QStringLiteral(BRENVIK_COLLECT), {"--broker", "mqtt://127.0.0.1:1/labo", "--library", postgresUrl(), "--spool",
                                            dir.filePath("spool.sqlite")});
  ASSERT_TRUE(p.waitForStarted());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(5000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_FALSE(err.contains("already exists")) << err.toStdString();
  EXPECT_TRUE(err.contains("brenvik-collect")) << err.toStdString();
}

}  // namespace
