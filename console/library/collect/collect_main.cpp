// brenvik-collect: gathers every bench's test records into one library.
//
//   brenvik-collect --broker mqtt[s]://HOST[:PORT]/PREFIX --library postgresql://USER@HOST[:PORT]/DB|PATH.sqlite
//                   [--client-id ID] [--spool FILE] [--mqtt-user USER] [--mqtt-cafile FILE]
//
// Subscribes to PREFIX/+/results (QoS 1) with a persistent session under a
// fixed client id, so that records published while it was away are kept for
// it by the broker. The client library acknowledges a record as its message
// callback is entered, so each record is first written to a spool on the
// disk (synced) and only then let go; a thread of its own takes the spool
// into the library, many records a transaction, and lets each go from the
// spool once committed. A library away is retried while the spool keeps
// filling; a collector stopped or killed takes in what its spool holds at
// the next start. Each record goes in keyed by its run id, once (a record
// under a known id with another content is kept aside and said on standard
// error, never written over the first); what is not a well-formed record of
// the topic's bench (record_check.h), or a record the library refuses on its
// own, is kept in the spool's `rejected` table with the reason.
// The broker's password comes from $BRENVIK_MQTT_PASSWORD, the database's
// from libpq's own ($PGPASSWORD, ~/.pgpass).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "library.h"
#include "record_check.h"
#include "publisher.h"
#include "spool.h"
#include "usage.h"

namespace {

std::atomic<bool> stopping{false};
std::atomic<bool> connected{false};

struct Collector {
  QString where, spoolPath;
  std::string prefix;
  // The client library's thread's own connection to the spool.
  std::unique_ptr<collect::Spool> in;
  // Wakes the library's thread when a record is spooled.
  std::mutex mutex;
  std::condition_variable arrived;
  unsigned long long arrivals = 0;
  // The library's threads'.
  std::atomic<unsigned long long> added{0}, again{0}, aside{0}, refused{0};

  void wake() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++arrivals;
    }
    arrived.notify_all();
  }
  // Sleeps `ms` or until a record arrives after the `seen`th, or a stop.
  void idle(int ms, unsigned long long& seen) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return arrivals != seen || stopping; });
    seen = arrivals;
  }
  void pause(int ms) {
    for (int slept = 0; slept < ms && !stopping; slept += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void counted(const library::Library::Incoming& in, library::Added a) {
    if (a == library::Added::New) {
      ++added;
    } else if (a == library::Added::AlreadyThere) {
      ++again;
    } else {
      ++aside;
      std::fprintf(stderr, "brenvik-collect: run %s came again with another content: kept aside\n", in.record.runId.c_str());
    }
  }

  // A library's thread: its share of the spool into the library until told
  // to stop. Two take turns at the machine's cores: while the server writes
  // one's records, the other reads and prepares its next ones.
  void takeIn(int share) {
    std::unique_ptr<collect::Spool> spool;
    std::unique_ptr<library::Library> lib;
    int wait = 100;
    unsigned long long seen = 0;
    while (!stopping) {
      QString why;
      if (!spool && !(spool = collect::Spool::open(spoolPath, &why, false))) {
        std::fprintf(stderr, "brenvik-collect: the spool: %s\n", qPrintable(why));
        pause(1000);
        continue;
      }
      const std::vector<collect::Spool::Item> items = spool->waiting(kBatch, &why, share, kTakers);
      if (items.empty()) {
        if (!why.isEmpty()) std::fprintf(stderr, "brenvik-collect: the spool: %s\n", qPrintable(why));
        idle(why.isEmpty() ? 500 : 1000, seen);
        continue;
      }
      std::vector<library::Library::Incoming> records;
      std::vector<collect::Spool::Item> held;
      bool stuck = false;  // a record that could not be moved aside: not read again at once
      for (const collect::Spool::Item& item : items) {
        library::Library::Incoming in;
        std::string bad = collect::payloadRefusal(item.payload);
        if (!bad.empty() || !results::recordFromJson(item.payload, in.record, &bad) || in.record.runId.empty() ||
            !(bad = collect::recordRefusal(item.topic, in.record)).empty()) {
          if (bad.empty()) bad = "a record without a run id (made before runs had ids)";
          ++refused;
          std::fprintf(stderr, "brenvik-collect: %s: not taken: %s\n", item.topic.constData(), bad.c_str());
          if (QString kept; !spool->reject(item, QString::fromStdString(bad), &kept)) {
            std::fprintf(stderr, "brenvik-collect: the spool: %s\n", qPrintable(kept));
            stuck = true;
          }
          continue;
        }
        in.json = item.payload;
        records.push_back(std::move(in));
        held.push_back(item);
      }
      if (records.empty()) {
        if (stuck) pause(1000);
        continue;
      }
      if (!lib) lib = library::Library::open(where, false, &why);
      std::vector<qint64> taken;
      std::size_t left = records.size();  // not taken, to be tried again
      if (lib) {
        if (const auto got = lib->addAll(records, &why)) {
          for (std::size_t i = 0; i < records.size(); ++i) {
            counted(records[i], (*got)[i]);
            taken.push_back(held[i].seq);
          }
          left = 0;
        } else if (records.size() > 1) {
          // One by one: a record the library refuses while the ones after
          // it go in is refused for itself, not for a library away.
          std::vector<std::pair<std::size_t, QString>> failed;
          for (std::size_t i = 0; i < records.size() && !stopping; ++i) {
            QString one;
            if (const auto got = lib->addAll({records[i]}, &one)) {
              counted(records[i], got->front());
              taken.push_back(held[i].seq);
              for (const auto& [f, reason] : failed) {
                ++refused;
                std::fprintf(stderr, "brenvik-collect: %s: the library refuses it: %s\n", held[f].topic.constData(),
                             qPrintable(reason));
                spool->reject(held[f], QStringLiteral("the library refuses it: ") + reason);
              }
              failed.clear();
            } else {
              failed.emplace_back(i, one);
              why = one;
            }
          }
          left = failed.size();
        }
      }
      if (!taken.empty()) {
        QString kept;
        if (!spool->done(taken, &kept))
          std::fprintf(stderr, "brenvik-collect: the spool: %s (taken again: the library keeps each once)\n", qPrintable(kept));
      }
      if (left == 0 || stopping) {
        wait = 100;
        // Fewer than a batch: a moment for more to come, rather than a
        // transaction for every record or two.
        if (items.size() < static_cast<std::size_t>(kBatch)) pause(50);
        continue;
      }
      // The library away (or a server restarted, which drops its connections): opened again after a while.
      std::fprintf(stderr, "brenvik-collect: the library cannot take records yet (%zu waiting): %s\n", left, qPrintable(why));
      lib.reset();
      pause(wait);
      wait = std::min(wait * 2, 5000);
    }
    // Qt SQL's connections close on the thread that opened them.
    lib.reset();
    spool.reset();
  }
  static constexpr int kBatch = 200, kTakers = 2;
};

void onConnect(struct mosquitto* mosq, void* self, int rc) {
  auto* c = static_cast<Collector*>(self);
  if (rc != 0) {
    std::fprintf(stderr, "brenvik-collect: the broker refused: %s\n", mosquitto_connack_string(rc));
    return;
  }
  connected = true;
  const std::string topic = c->prefix + "/+/results";
  mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
  std::fprintf(stderr, "brenvik-collect: connected, collecting %s\n", topic.c_str());
}

void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
  auto* c = static_cast<Collector*>(self);
  if (!m->payload || m->payloadlen <= 0) return;  // a retained record cleared
  // Returning lets the record go at the broker: only once it is on the disk.
  QString why;
  if (!c->in) c->in = collect::Spool::open(c->spoolPath, &why);
  if (!c->in || !c->in->put(QByteArray(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen), &why)) {
    std::fprintf(stderr, "brenvik-collect: cannot spool a record (%s): stopping; the broker keeps it\n", qPrintable(why));
    std::fflush(nullptr);
    ::_exit(1);
  }
  c->wake();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("brenvik-collect"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Gathers every bench's test records from an MQTT broker into one library."));
  parser.addHelpOption();
  parser.addVersionOption();
  QCoreApplication::setApplicationVersion(QStringLiteral(BRENVIK_VERSION));
  const QCommandLineOption broker(QStringList{"broker"}, "The broker and the benches' topic prefix.", "mqtt[s]://HOST[:PORT]/PREFIX");
  const QCommandLineOption lib(QStringList{"library"}, "Where the records go: a PostgreSQL server or a SQLite file.",
                               "postgresql://USER@HOST[:PORT]/DATABASE|PATH.sqlite");
  const QCommandLineOption id(QStringList{"client-id"}, "The session's name at the broker (default: brenvik-collect-HOSTNAME).", "ID");
  const QCommandLineOption user(QStringList{"mqtt-user"}, "The broker's user name.", "USER");
  const QCommandLineOption ca(QStringList{"mqtt-cafile"}, "With mqtts://: the CA certificate file (default: the system's store).", "FILE");
  const QCommandLineOption spool(QStringList{"spool"},
                                 "Where records wait between the broker and the library (default: "
                                 "$STATE_DIRECTORY, else ~/.local/state/brenvik-collect, ID.spool.sqlite).",
                                 "FILE");
  parser.addOptions({broker, lib, id, user, ca, spool});
  if (!parser.parse(app.arguments())) {
    return cli::usageError("brenvik-collect", parser.errorText().toStdString());
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::printf("brenvik-collect %s\n", BRENVIK_VERSION);
    return 0;
  }
  if (!parser.isSet(broker) || !parser.isSet(lib)) {
    return cli::usageError("brenvik-collect", "--broker and --library are both needed");
  }
  std::string why;
  const auto url = publish::parseBrokerUrl(parser.value(broker).toStdString(), &why);
  if (!url) {
    std::fprintf(stderr, "brenvik-collect: --broker: %s\n", why.c_str());
    return 2;
  }
  const std::string clientId = parser.isSet(id) ? parser.value(id).toStdString()
                                                : "brenvik-collect-" + QSysInfo::machineHostName().toStdString();
  Collector c;
  c.where = parser.value(lib);
  c.prefix = url->prefix;
  c.spoolPath = parser.isSet(spool) ? parser.value(spool) : collect::defaultSpoolPath(QString::fromStdString(clientId));
  {
    // Here once to say at once what is wrong; each thread opens its own.
    QString opened;
    if (!library::Library::open(c.where, false, &opened)) {
      std::fprintf(stderr, "brenvik-collect: cannot open the library %s\n", qPrintable(opened));
      return 1;
    }
    const auto s = collect::Spool::open(c.spoolPath, &opened);
    if (!s) {
      std::fprintf(stderr, "brenvik-collect: cannot open the spool %s\n", qPrintable(opened));
      return 1;
    }
    if (const long long waiting = s->count(); waiting > 0)
      std::fprintf(stderr, "brenvik-collect: %lld records waiting in the spool from before\n", waiting);
  }
  mosquitto_lib_init();
  // A persistent session: the broker keeps the records of a collector away.
  struct mosquitto* mosq = mosquitto_new(clientId.c_str(), false, &c);
  if (!mosq) {
    std::fprintf(stderr, "brenvik-collect: cannot make an MQTT client\n");
    return 1;
  }
  mosquitto_connect_callback_set(mosq, onConnect);
  mosquitto_message_callback_set(mosq, onMessage);
  mosquitto_reconnect_delay_set(mosq, 1, 10, true);
  if (parser.isSet(user)) {
    const char* password = std::getenv("BRENVIK_MQTT_PASSWORD");
    mosquitto_username_pw_set(mosq, parser.value(user).toUtf8().constData(), password);
  }
  if (url->tls) {
    const std::string file = parser.value(ca).toStdString();
    if (file.empty()) mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (mosquitto_tls_set(mosq, file.empty() ? nullptr : file.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      std::fprintf(stderr, "brenvik-collect: --mqtt-cafile %s: cannot be used\n", file.c_str());
      return 2;
    }
  }
  // SIGINT and SIGTERM end it between records.
  struct sigaction sa {};
  sa.sa_handler = [](int) { stopping = true; };
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  mosquitto_disconnect_callback_set(mosq, [](struct mosquitto*, void*, int rc) {
    connected = false;
    if (rc != 0 && !stopping) std::fprintf(stderr, "brenvik-collect: the broker went away; connecting again\n");
  });
  // The client's thread (below) connects (again and again while the
  // broker is away) and takes the records; this one waits for a signal.
  if (std::getenv("BRENVIK_COLLECT_TRACE"))
    mosquitto_log_callback_set(mosq, [](struct mosquitto*, void*, int, const char* text) {
      std::fprintf(stderr, "brenvik-collect: mqtt: %s\n", text);
    });
  std::vector<std::thread> takers;
  for (int share = 0; share < Collector::kTakers; ++share) takers.emplace_back([&c, share] { c.takeIn(share); });
  mosquitto_connect_async(mosq, url->host.c_str(), url->port, 30);
  // The client's thread: the client library's loop (connecting again while
  // the broker is away) until the disconnection at the end; then it closes
  // its own connection to the spool, on the thread that made it.
  mosquitto_threaded_set(mosq, true);
  std::thread client([&c, mosq] {
    mosquitto_loop_forever(mosq, 1000, 1);
    c.in.reset();
  });
  // A connection that has not been accepted within 5 s (a broker restarting,
  // a session taken over from a collector that was killed) is tried again.
  auto tried = std::chrono::steady_clock::now();
  while (!stopping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (connected) {
      tried = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - tried > std::chrono::seconds(5)) {
      std::fprintf(stderr, "brenvik-collect: no answer from the broker; connecting again\n");
      mosquitto_reconnect_async(mosq);
      tried = std::chrono::steady_clock::now();
    }
  }
  mosquitto_disconnect(mosq);
  client.join();
  for (std::thread& t : takers) t.join();
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();
  std::fprintf(stderr, "brenvik-collect: %llu records added, %llu again, %llu kept aside, %llu refused\n", c.added.load(),
               c.again.load(), c.aside.load(), c.refused.load());
  return 0;
}
