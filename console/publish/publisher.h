#pragma once
// Publishes the line to an MQTT broker, read-only (nothing is subscribed to,
// so nothing that arrives over the network ever reaches the motor):
//   PREFIX/NAME/telemetry  JSON batches of the frames decoded since the last,
//                          at most 20 a second, both directions in arrival order:
//                          {"bench":"NAME","t0":"2026-12-16T10:04:05.123Z",
//                           "rows":[[time_s,"rx","battery_voltage",38,"V"],...]}
//                          (time_s in seconds since t0, the publisher's start)
//   PREFIX/NAME/status     retained, on every change:
//                          {"online":true,"port":"/dev/ttyUSB0","link":"on","recording":"..."};
//                          the last will {"online":false}
//   PREFIX/NAME/events     safety trips, marks, ports lost and opened, QoS 1
//
// The broker being away never slows the caller: add() only appends to a
// bounded list; a thread of the publisher's own makes the batches, and
// libmosquitto's thread connects in the background and reconnects with
// back-off. Batches that cannot go wait in a bounded queue; when it is full
// the oldest are dropped and counted.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "event_acks.h"
#include "line_monitor.h"
#include "pi_mutex.h"

struct mosquitto;

namespace publish {

struct BrokerUrl {
  bool tls = false;
  std::string host;
  int port = 1883;
  std::string prefix;
};
// The language of an error's text: the command line's (English) or the
// operator's dialogs' (French).
enum class Words { English, French };

// mqtt://HOST[:PORT]/PREFIX or mqtts://… (port 1883, 8883 for mqtts); the
// error's text when it is not one.
std::optional<BrokerUrl> parseBrokerUrl(const std::string& url, std::string* error, Words words = Words::English);

// Why `name` cannot be a bench's name, or empty when it can: one topic
// level, so no "#", "+" or "/", not empty, at most 64 bytes, valid UTF-8.
std::string benchNameError(const std::string& name, Words words = Words::English);
// A TLS failure as one of the client library's log lines tells it, made the
// refusal's text ("TLS : certificate verify failed"); empty for any other line.
std::string tlsRefusal(const std::string& logLine);

struct PublisherConfig {
  BrokerUrl broker;
  std::string bench;     // NAME; the host name when empty
  std::string user;      // empty: none
  std::string password;  // from the environment, never from the command line
  std::string caFile;    // mqtts: a CA file, else the system's store
};

// JSON text of a string (quotes and escapes).
std::string jsonString(const std::string& s);
// One telemetry row: [time_s,"rx","battery_voltage",38,"V"] (null where no value).
std::string jsonRow(const monitor::Sample& s, std::int64_t t0Us);

class Publisher {
 public:
  static constexpr int kBatchMs = 50;              // at most 20 batches a second
  static constexpr std::size_t kMaxQueuedBatches = 200;
  static constexpr std::size_t kMaxPendingRows = 200000;
  static constexpr std::size_t kMaxQueuedEvents = 1000;

  explicit Publisher(PublisherConfig config);
  ~Publisher();  // publishes {"online":false} and disconnects
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // A frame or an event from the line monitor (events go to their topic too).
  void add(const monitor::Sample& s);
  // The bench's state; published (retained) when it changed. The line's own
  // events keep the port, the link and the last trip up to date as they come
  // (add), each change published in order with the telemetry around it; the
  // window tells the recording.
  void setStatus(const std::string& port, bool linkOn, const std::string& recording);
  void setRecording(const std::string& recording);
  // A run's test record: to PREFIX/BENCH/results, QoS 1, retained (again at
  // each connection until the next).
  void publishResults(const std::string& json);
  // A run's record from the bench's outbox: published as publishResults
  // does, again at each connection until the broker has acknowledged it;
  // then `acknowledged` is told its run id (on the client's thread, never
  // after setRecordAcknowledged(nullptr) has returned).
  void publishRecord(const std::string& runId, const std::string& json);
  void setRecordAcknowledged(std::function<void(const std::string& runId)> acknowledged);
  std::size_t recordsWaiting() const {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    return records_.size();
  }

  bool connected() const { return connected_; }
  // The broker's refusal of the last connection (bad credentials...), or a
  // TLS set-up or handshake that failed ("TLS : certificate verify failed"),
  // or empty; cleared by the next connection.
  std::string refusal() const;
  std::uint64_t droppedBatches() const { return dropped_; }
  // Events dropped: kMaxQueuedEvents already waited for the broker, or the
  // client refused them; and those waiting now.
  std::uint64_t droppedEvents() const {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    return droppedEvents_;
  }
  std::size_t queuedEvents() const {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    return eventAcks_.inFlight();
  }
  std::uint64_t batchesSent() const { return sent_; }
  std::string topic(const char* leaf) const;
  const PublisherConfig& config() const { return config_; }

 private:
  void batchLoop();
  static void onConnect(struct mosquitto*, void* self, int rc);
  static void onDisconnect(struct mosquitto*, void* self, int rc);
  static void onPublish(struct mosquitto*, void* self, int mid);
  static void onLog(struct mosquitto*, void* self, int level, const char* text);

  PublisherConfig config_;
  struct mosquitto* mosq_ = nullptr;
  std::int64_t t0Us_ = 0;
  std::string t0Text_;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> dropped_{0}, sent_{0};

  // Shared with the line thread (add): with priority inheritance.
  mutable realtime::PiMutex mutex_;
  std::condition_variable_any wake_;
  std::string rows_;  // rows since the last batch, comma-separated
  std::size_t rowCount_ = 0;
  struct Queued {
    bool status = false;  // a retained status, else a telemetry batch
    std::string payload;
  };
  std::deque<Queued> queued_;  // in the order they happened, waiting for the broker
  std::string status_;
  std::string port_, recording_, trip_;
  std::string results_;
  // Records waiting for the broker's acknowledgement, oldest first, and the
  // message ids of those in flight.
  std::deque<std::pair<std::string, std::string>> records_;
  std::map<int, std::string> recordMids_;
  std::function<void(const std::string&)> recordAcknowledged_;
  void sendRecordsLocked();
  bool linkOn_ = false;
  bool statusWaiting_ = false;
  void stateChanged();  // with mutex_ held: the status after the rows before it
  std::string refusal_;
  EventAcks eventAcks_;  // QoS 1 events the broker has not acknowledged
  std::uint64_t droppedEvents_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace publish
