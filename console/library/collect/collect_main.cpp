// brenvik-collect: gathers every bench's test records into one library.
//
//   brenvik-collect --broker mqtt[s]://HOST[:PORT]/PREFIX --library postgresql://USER@HOST[:PORT]/DB|PATH.sqlite
//                   [--client-id ID] [--mqtt-user USER] [--mqtt-cafile FILE]
//
// Subscribes to PREFIX/+/results (QoS 1) with a persistent session under a
// fixed client id, so that records published while it was away are kept for
// it by the broker; writes each into the library keyed by its run id, once
// (a record under a known id with another content is kept aside and said on
// standard error, never written over the first). A record is acknowledged
// to the broker only once it is in the library: a library away is retried
// until it is back, and a collector stopped or killed before then gets the
// record again. The broker's password comes from $BRENVIK_MQTT_PASSWORD, the
// database's from libpq's own ($PGPASSWORD, ~/.pgpass).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "library.h"
#include "publisher.h"

namespace {

std::atomic<bool> stopping{false};
std::atomic<bool> connected{false};

struct Collector {
  QString where;
  std::string prefix;
  std::unique_ptr<library::Library> lib;
  unsigned long long added = 0, again = 0, aside = 0, refused = 0;

  // Into the library, retried while it is away; false when told to stop first.
  bool store(const results::Record& r, const QByteArray& json, const std::string& topic) {
    for (int wait = 100; !stopping; wait = std::min(wait * 2, 5000)) {
      QString why;
      if (!lib) lib = library::Library::open(where, false, &why);
      if (lib) {
        const std::optional<library::Added> got = lib->add(r, json, "", "", &why);
        if (got) {
          if (*got == library::Added::New) ++added;
          else if (*got == library::Added::AlreadyThere) ++again;
          else {
            ++aside;
            std::fprintf(stderr, "brenvik-collect: %s: run %s came again with another content: kept aside\n",
                         topic.c_str(), r.runId.c_str());
          }
          return true;
        }
        lib.reset();  // opened again next time: a server restarted drops its connections
      }
      std::fprintf(stderr, "brenvik-collect: the library cannot take run %s yet: %s\n", r.runId.c_str(), qPrintable(why));
      for (int slept = 0; slept < wait && !stopping; slept += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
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
  const QByteArray json(static_cast<const char*>(m->payload), m->payloadlen);
  results::Record r;
  std::string why;
  if (!results::recordFromJson(json, r, &why) || r.runId.empty()) {
    ++c->refused;
    std::fprintf(stderr, "brenvik-collect: %s: not taken: %s\n", m->topic,
                 why.empty() ? "a record without a run id (made before runs had ids)" : why.c_str());
    return;
  }
  // Returning acknowledges it to the broker: only once it is in the library.
  if (!c->store(r, json, m->topic)) {
    std::fflush(nullptr);
    ::_exit(0);  // stopped with a record not yet stored: the broker keeps it for the next start
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("brenvik-collect"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Gathers every bench's test records from an MQTT broker into one library."));
  parser.addHelpOption();
  const QCommandLineOption broker(QStringList{"broker"}, "The broker and the benches' topic prefix.", "mqtt[s]://HOST[:PORT]/PREFIX");
  const QCommandLineOption lib(QStringList{"library"}, "Where the records go: a PostgreSQL server or a SQLite file.",
                               "postgresql://USER@HOST[:PORT]/DATABASE|PATH.sqlite");
  const QCommandLineOption id(QStringList{"client-id"}, "The session's name at the broker (default: brenvik-collect-HOSTNAME).", "ID");
  const QCommandLineOption user(QStringList{"mqtt-user"}, "The broker's user name.", "USER");
  const QCommandLineOption ca(QStringList{"mqtt-cafile"}, "With mqtts://: the CA certificate file (default: the system's store).", "FILE");
  parser.addOptions({broker, lib, id, user, ca});
  if (!parser.parse(app.arguments())) {
    std::fprintf(stderr, "brenvik-collect: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (!parser.isSet(broker) || !parser.isSet(lib)) {
    std::fprintf(stderr, "brenvik-collect: --broker and --library are both needed\n\n%s", qPrintable(parser.helpText()));
    return 2;
  }
  std::string why;
  const auto url = publish::parseBrokerUrl(parser.value(broker).toStdString(), &why);
  if (!url) {
    std::fprintf(stderr, "brenvik-collect: --broker: %s\n", why.c_str());
    return 2;
  }
  Collector c;
  c.where = parser.value(lib);
  c.prefix = url->prefix;
  {
    // Here once to say at once what is wrong; the client's thread opens its own.
    QString opened;
    if (!library::Library::open(c.where, false, &opened)) {
      std::fprintf(stderr, "brenvik-collect: cannot open the library %s\n", qPrintable(opened));
      return 1;
    }
  }
  const std::string clientId = parser.isSet(id) ? parser.value(id).toStdString()
                                                : "brenvik-collect-" + QSysInfo::machineHostName().toStdString();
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
  // The client library's own thread connects (again and again while the
  // broker is away) and takes the records; this one waits for a signal.
  if (std::getenv("BRENVIK_COLLECT_TRACE"))
    mosquitto_log_callback_set(mosq, [](struct mosquitto*, void*, int, const char* text) {
      std::fprintf(stderr, "brenvik-collect: mqtt: %s\n", text);
    });
  mosquitto_connect_async(mosq, url->host.c_str(), url->port, 30);
  if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "brenvik-collect: cannot start the MQTT client's thread\n");
    return 1;
  }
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
  mosquitto_loop_stop(mosq, true);
  // The connection belongs to the client's thread, now gone: the process's
  // end closes it.
  (void)c.lib.release();
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();
  std::fprintf(stderr, "brenvik-collect: %llu records added, %llu again, %llu kept aside, %llu refused\n", c.added, c.again,
               c.aside, c.refused);
  return 0;
}
