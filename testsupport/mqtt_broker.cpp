/*
 * Runs mosquitto as a child process and records what a subscribing client gets from it. Both start
 * calls stop a running child, write mosquitto.conf into a temporary folder and pass it to launch,
 * which forks and polls until the ports accept. The main port is picked once, at construction, so
 * a restarted broker is found at the same place. The subscriber's callbacks run on the library's
 * network thread and share messages_ and connected_ with the test's thread under mutex_.
 */
#include "mqtt_broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {
// The port stays 0 in the bind, so the kernel picks one and getsockname reads it back. The socket
// is closed so that mosquitto can bind the number itself.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}
}  // namespace

MqttBroker::MqttBroker() : port_(freePort()) {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/brenvik-broker-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  // Run as root, mosquitto drops to its own user: it must be able to read here.
  ::chmod(dir_.c_str(), 0755);
  mosquitto_lib_init();
}

MqttBroker::~MqttBroker() {
  stop();
  std::system(("rm -rf '" + dir_ + "'").c_str());
}

bool MqttBroker::start(const std::string& user, const std::string& password) {
  stop();
  const std::string conf = dir_ + "/mosquitto.conf";
  std::ofstream c(conf);
  c << "listener " << port_ << " 127.0.0.1\n";
  // Persistent: sessions and their queued messages outlive a restart.
  if (persistent_)
    c << "user root\npersistence true\npersistence_location " << dir_ << "/\nmax_queued_messages 0\nlog_dest file " << dir_
      << "/log\nlog_type all\n";
  else c << "persistence false\n";
  if (user.empty()) {
    c << "allow_anonymous true\n";
  } else {
    const std::string passwd = dir_ + "/passwd";
    // mosquitto_passwd -b updates an existing file, so an empty one is made first; this also drops
    // the users of an earlier start.
    std::ofstream(passwd) << "";
    if (std::system(("mosquitto_passwd -b '" + passwd + "' '" + user + "' '" + password + "' 2>/dev/null").c_str()) != 0)
      return false;
    ::chmod(passwd.c_str(), 0644);
    c << "allow_anonymous false\npassword_file " << passwd << "\n";
  }
  // Flushes the text to disk before the child reads it.
  c.close();
  return launch(conf);
}

bool MqttBroker::startWithTls() {
  stop();
  tlsPort_ = freePort();
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  // The certificate is self-signed and marked as a CA, so one file serves both as the listener's
  // certificate and as what caFile() gives clients to trust.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE "
                           "-keyout '" + key + "' -out '" + cert + "' > /dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  ::chmod(key.c_str(), 0644);
  const std::string conf = dir_ + "/mosquitto.conf";
  std::ofstream c(conf);
  c << "per_listener_settings false\nallow_anonymous true\npersistence false\n";
  c << "listener " << port_ << " 127.0.0.1\n";
  c << "listener " << tlsPort_ << " 127.0.0.1\ncertfile " << cert << "\nkeyfile " << key << "\n";
  c.close();
  return launch(conf);
}

bool MqttBroker::launch(const std::string& conf) {
  pid_ = ::fork();
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // execl returns only on failure, so the second path is tried when the first cannot be run.
    // _exit then ends the child without running the exit handlers it inherited from the test.
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
      ::execl(path, "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // 300 rounds with 10 ms pauses give the broker about 3 seconds.
  for (int i = 0; i < 300; ++i) {
    if (listening(port_) && (tlsPort_ == 0 || listening(tlsPort_))) return true;
    int status = 0;
    // A child that has already exited, say over a rejected configuration, ends the wait early. It
    // is reaped here, so pid_ is cleared to keep stop() from signalling that number later.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits for the child to exit, so its port is released and its saved state written before a new
// start. The guard matters because kill treats 0 and -1 as groups of processes.
void MqttBroker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

MqttSubscriber::MqttSubscriber(int port, const std::string& pattern) : pattern_(pattern) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(mosq_, [](struct mosquitto* m, void* self, int rc) {
    auto* s = static_cast<MqttSubscriber*>(self);
    // Subscribing on each successful connect also renews the subscription after a reconnect, since
    // the session is a clean one.
    if (rc == 0) mosquitto_subscribe(m, nullptr, s->pattern_.c_str(), 1);
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->connected_ = rc == 0;
  });
  mosquitto_subscribe_callback_set(mosq_, [](struct mosquitto*, void*, int, int, const int*) {});
  mosquitto_message_callback_set(mosq_, [](struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mutex_);
    // The payload has a length and no terminator, and the library frees the message after the
    // callback, so it is copied here.
    s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                            m->retain});
  });
  mosquitto_loop_start(mosq_);
  mosquitto_connect(mosq_, "127.0.0.1", port, 10);
  for (int i = 0; i < 200 && !connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the subscription acknowledged
}

// The network thread is stopped before the handle is destroyed, so no callback can reach a dead
// object.
MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

bool MqttSubscriber::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

std::vector<MqttMessage> MqttSubscriber::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::size_t MqttSubscriber::count(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const MqttMessage& m : messages_) n += m.topic == topic;
  return n;
}

// count() takes the lock itself and releases it between polls, which lets the callback add
// messages. The last count includes one that arrived just as time ran out.
bool MqttSubscriber::waitFor(const std::string& topic, std::size_t n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (count(topic) < n && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count(topic) >= n;
}

}  // namespace testsupport
