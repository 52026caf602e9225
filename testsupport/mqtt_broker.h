#pragma once
// A real MQTT broker for tests: Debian's mosquitto, started on a free
// loopback port with a configuration of the test's own, and a subscriber to
// every topic that keeps what arrives.
//
// What it lets a test do: start the broker (optionally with a user and
// password and no anonymous access), stop it and start it again on the same
// port, and read every message a subscriber got (topic, payload, retained).

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace testsupport {

class MqttBroker {
 public:
  MqttBroker();  // picks a free port; not started
  ~MqttBroker();
  // Starts mosquitto; with a user, only that user and password are let in.
  bool start(const std::string& user = {}, const std::string& password = {});
  // Starts it with a second listener, on tlsPort(), that speaks TLS with a
  // certificate made for 127.0.0.1 (caFile() is what trusts it).
  bool startWithTls();
  int tlsPort() const { return tlsPort_; }
  std::string caFile() const { return dir_ + "/cert.pem"; }
  void stop();
  // Before start(): the broker keeps sessions and their messages on disk, so
  // that a stop and a start (SIGTERM, as a service's restart) lose nothing.
  void setPersistent(bool on) { persistent_ = on; }
  // A persistent broker's log (what it did with each client).
  std::string logFile() const { return dir_ + "/log"; }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

 private:
  bool launch(const std::string& conf);
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
  std::string dir_;
  bool persistent_ = false;
};

struct MqttMessage {
  std::string topic, payload;
  bool retained = false;
};

class MqttSubscriber {
 public:
  explicit MqttSubscriber(int port, const std::string& pattern = "#");
  ~MqttSubscriber();
  bool connected() const;
  std::vector<MqttMessage> messages() const;
  // Waits until `n` messages on `topic` have arrived (or the time is up).
  bool waitFor(const std::string& topic, std::size_t n, std::chrono::milliseconds limit);
  std::size_t count(const std::string& topic) const;

 private:
  struct mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<MqttMessage> messages_;
  bool connected_ = false;
  std::string pattern_;
};

}  // namespace testsupport
