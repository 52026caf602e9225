/*
 * Sends a bench's samples, events, status and results to an MQTT broker through libmosquitto.
 * add() publishes events from the calling thread and turns other samples into JSON rows, which the
 * batch thread joins and sends. A status change goes through the same queue as the rows, so that
 * subscribers get both in the order they happened. Records wait in records_ until the broker
 * acknowledges them, and go out again at each connection. The library's thread runs the callbacks,
 * which share the queue, the records and the state with the other threads under mutex_.
 */
#include "publisher.h"
#include "event_kinds.h"

#include <algorithm>
#include <cstring>

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "recorder.h"

namespace publish {

namespace {
// The library's set-up is for the whole process, so several publishers share a single call.
std::once_flag g_libInit;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered: the last stays zero, and the name ends properly even
  // if it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "bench";
  return name;
}
}  // namespace

std::optional<BrokerUrl> parseBrokerUrl(const std::string& url, std::string* error, Words words) {
  auto fail = [&](const std::string& english, const std::string& french) -> std::optional<BrokerUrl> {
    if (error) *error = words == Words::French ? french : english;
    return std::nullopt;
  };
  BrokerUrl u;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    u.tls = true;
    u.port = 8883;
  } else {
    return fail("'" + url + "' is not mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX",
                "\u00ab " + url + " \u00bb n'est pas de la forme mqtt://H\u00d4TE[:PORT]/PR\u00c9FIXE ou mqtts://\u2026");
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 >= rest.size()) return fail("'" + url + "' has no /PREFIX", "il manque le /PR\u00c9FIXE apr\u00e8s l'h\u00f4te");
  std::string hostPort = rest.substr(0, slash);
  u.prefix = rest.substr(slash + 1);
  while (!u.prefix.empty() && u.prefix.back() == '/') u.prefix.pop_back();
  if (u.prefix.empty() || u.prefix.find_first_of("#+") != std::string::npos)
    return fail("the prefix in '" + url + "' must be a topic without # or +",
                "le pr\u00e9fixe est un sujet MQTT sans # ni +");
  const std::size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos && hostPort.find(']') == std::string::npos) {
    const std::string port = hostPort.substr(colon + 1);
    hostPort = hostPort.substr(0, colon);
    // Digits and length are tested before the conversion, so std::stoi gets at most 99999 and
    // cannot throw; 70000 then fails on the range.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
      return fail("the port in '" + url + "' must be 1 to 65535", "le port va de 1 \u00e0 65535");
    u.port = std::stoi(port);
  }
  if (hostPort.empty()) return fail("'" + url + "' has no host", "il manque l'h\u00f4te");
  u.host = hostPort;
  return u;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonRow(const monitor::Sample& s, std::int64_t t0Us) {
  char time[32];
  const std::int64_t rel = s.timeUs - t0Us;
  // Seconds from t0Us with six decimals: 1500000 gives 1.500000. The sign is written apart because
  // -250000 / 1000000 is 0, which would lose it; this way the row says -0.250000.
  std::snprintf(time, sizeof time, "%s%lld.%06lld", rel < 0 ? "-" : "", static_cast<long long>(std::llabs(rel) / 1000000),
                static_cast<long long>(std::llabs(rel) % 1000000));
  std::string row = "[";
  row += time;
  row += s.direction == monitor::Direction::Rx ? ",\"rx\"," : s.direction == monitor::Direction::Tx ? ",\"tx\"," : ",\"event\",";
  row += jsonString(s.quantity);
  row += ',';
  row += s.hasValue ? monitor::shortestText(s.value) : "null";
  row += ',';
  row += jsonString(s.unit);
  row += ']';
  return row;
}

// Returns an empty string for a name that will do, otherwise the reason in the language asked for.
// The limit counts bytes, not characters, so accented letters use it up faster.
std::string benchNameError(const std::string& name, Words words) {
  const bool fr = words == Words::French;
  if (name.empty()) return fr ? "le nom du banc ne peut pas \u00eatre vide" : "a bench name cannot be empty";
  if (name.size() > 64) return fr ? "le nom du banc fait au plus 64 octets" : "a bench name is at most 64 bytes";
  if (name.find_first_of("#+/") != std::string::npos)
    return fr ? "le nom du banc est un seul niveau de sujet : ni \u00ab # \u00bb, ni \u00ab + \u00bb, ni \u00ab / \u00bb"
              : "a bench name is one topic level: no '#', '+' or '/'";
  const std::string notText = fr ? "le nom du banc est un texte (UTF-8 valide, sans caract\u00e8re de contr\u00f4le)"
                                 : "a bench name is text (valid UTF-8, no control characters)";
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return notText;
    // The first byte of a character tells how many follow: 0x41 none, 0xC3 one, 0xE2 two, 0xF0
    // three. The 9 marks a byte that cannot begin a character, such as 0x80.
    const std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    // The whole character must lie within the name before name[i + k] is read: two bytes announced
    // at i = 3 of a 5-byte name give 5 >= 5, a refusal. The added 1 lets a plain character stand
    // last.
    if (more == 9 || i + more >= name.size() + (more == 0)) return notText;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return notText;
    i += more + 1;
  }
  return {};
}

Publisher::Publisher(PublisherConfig config) : config_(std::move(config)) {
  std::call_once(g_libInit, [] { mosquitto_lib_init(); });
  // Settled before topic() is first used below, since the will's topic contains the bench name.
  if (config_.bench.empty()) config_.bench = hostName();
  // The two forms of the start are taken together: rows count from t0Us_, and each batch carries
  // t0Text_, from which a reader gets back to the time of day.
  t0Us_ = monitor::LineMonitor::nowUs();
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  t0Text_ = monitor::isoUtcMillis(wall);
  // With no client id the library makes one up, which requires the clean session asked for here.
  // `this` comes back as `self` in the callbacks.
  mosq_ = mosquitto_new(nullptr, true, this);
  if (mosq_) {
    mosquitto_connect_callback_set(mosq_, &Publisher::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &Publisher::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &Publisher::onPublish);
    mosquitto_log_callback_set(mosq_, &Publisher::onLog);
    const std::string offline = "{\"online\":false}";
    // The broker sends this in our place when the connection is lost without a goodbye. It is
    // retained, so a subscriber who comes later also learns that the bench is offline. The will,
    // the login and TLS must be set before connecting.
    mosquitto_will_set(mosq_, topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
    if (!config_.user.empty())
      mosquitto_username_pw_set(mosq_, config_.user.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
    // mqtts:// is TLS or nothing: a set-up that fails never connects in clear.
    int tls = MOSQ_ERR_SUCCESS;
    if (config_.broker.tls)
      tls = mosquitto_tls_set(mosq_, config_.caFile.empty() ? nullptr : config_.caFile.c_str(),
                              config_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (tls != MOSQ_ERR_SUCCESS) {
      // The network loop is not started in this case: connected_ stays false, the batch queue
      // fills up to its limit, and refusal() gives the reason.
      std::lock_guard<realtime::PiMutex> lock(mutex_);
      refusal_ = std::string("TLS : ") + (config_.caFile.empty() ? "" : config_.caFile + " : ") + mosquitto_strerror(tls);
    } else {
      mosquitto_reconnect_delay_set(mosq_, 1, 30, true);  // back-off: 1 s doubling to 30 s
      mosquitto_loop_start(mosq_);
      // Does not wait for the broker's answer, which comes through onConnect. The 10 is the
      // keep-alive in seconds.
      mosquitto_connect_async(mosq_, config_.broker.host.c_str(), config_.broker.port, 10);
    }
  }
  // Started last, so that the batch thread finds the configuration, t0Text_ and mosq_ in place.
  thread_ = std::thread(&Publisher::batchLoop, this);
}

Publisher::~Publisher() {
  {
    // Set under the lock, otherwise the batch thread could test its condition, miss the change and
    // sleep through the notification. It is joined before anything else, so that its last batch
    // goes ahead of the offline status.
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (mosq_) {
    // A proper disconnection makes the broker discard the will, so the offline status has to be
    // published here.
    if (connected_) {
      const std::string offline = "{\"online\":false}";
      int mid = 0;
      mosquitto_publish(mosq_, &mid, topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
      // A moment for the last batch and the offline status to leave.
      for (int i = 0; i < 50 && mosquitto_want_write(mosq_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    mosquitto_disconnect(mosq_);
    // Without forcing, this waits for the network thread to end, which needs the disconnection
    // asked for just above. The client is destroyed after that, when no callback can still be
    // running.
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
}

std::string Publisher::topic(const char* leaf) const {
  return config_.broker.prefix + "/" + config_.bench + "/" + leaf;
}

std::string Publisher::refusal() const {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  return refusal_;
}

// Called by the library's thread at the first connection and at each later one. A refusal by the
// broker (rc not 0) leaves its reason in refusal_ and changes nothing else.
void Publisher::onConnect(struct mosquitto*, void* self, int rc) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard<realtime::PiMutex> lock(p->mutex_);
  if (rc != 0) {
    p->refusal_ = mosquitto_connack_string(rc);
    return;
  }
  p->refusal_.clear();
  p->connected_ = true;
  // The bench's state again, for whoever joined while it was away: through
  // the batch thread's queue, the only one that sends a status, so that an
  // older status still queued never arrives after the newest. The queued
  // ones are older: only the newest is told.
  if (!p->status_.empty()) {
    p->queued_.erase(std::remove_if(p->queued_.begin(), p->queued_.end(), [](const Queued& q) { return q.status; }),
                     p->queued_.end());
    p->queued_.push_back({true, p->status_});
    p->statusWaiting_ = true;
  }
  // Records go to the same retained topic, so results_ is sent here only when none is waiting;
  // otherwise sendRecordsLocked() fills the topic.
  if (!p->results_.empty() && p->records_.empty())
    mosquitto_publish(p->mosq_, nullptr, p->topic("results").c_str(), static_cast<int>(p->results_.size()),
                      p->results_.data(), 1, true);
  // Every record the broker has not acknowledged, oldest first (the newest
  // stays retained): those in flight when the connection dropped too.
  p->recordMids_.clear();
  // Each record is published anew and gets a new id, which is why the ids of the former connection
  // were cleared first.
  p->sendRecordsLocked();
  p->wake_.notify_all();
}

// The caller holds mutex_. A record the library refuses gets no id but stays in records_, and so
// goes at the next connection.
void Publisher::sendRecordsLocked() {
  for (const auto& [id, json] : records_) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic("results").c_str(), static_cast<int>(json.size()), json.data(), 1, true) ==
        MOSQ_ERR_SUCCESS)
      recordMids_[mid] = id;
  }
}

// The record is kept before any attempt to send it: without a connection it simply waits for
// onConnect. A second call with a runId still waiting is ignored, and the first JSON stands.
void Publisher::publishRecord(const std::string& runId, const std::string& json) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  for (const auto& r : records_)
    if (r.first == runId) return;  // already waiting
  records_.emplace_back(runId, json);
  results_ = json;
  if (!connected_ || !mosq_) return;
  // Under the lock: its acknowledgement cannot be told before its id is known.
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, topic("results").c_str(), static_cast<int>(json.size()), json.data(), 1, true) ==
      MOSQ_ERR_SUCCESS)
    recordMids_[mid] = runId;
}

// The function is called from onPublish with mutex_ held, so it should be brief and not call
// methods here that take the lock.
void Publisher::setRecordAcknowledged(std::function<void(const std::string&)> acknowledged) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  recordAcknowledged_ = std::move(acknowledged);
}

// The newest text replaces the one before and is retained by the broker. Unlike a record, it has
// no entry in recordMids_, so nobody is told of its acknowledgement.
void Publisher::publishResults(const std::string& json) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  results_ = json;
  if (connected_ && mosq_)
    mosquitto_publish(mosq_, nullptr, topic("results").c_str(), static_cast<int>(results_.size()), results_.data(), 1, true);
}

// A refused handshake never reaches the connect callback: the library says
// it in its log ("OpenSSL Error[0]: error:0A000086:SSL routines::certificate
// verify failed"), the reason being its last part.
std::string tlsRefusal(const std::string& logLine) {
  // An empty result means that the line is not about TLS, and onLog then ignores it.
  if (logLine.rfind("OpenSSL Error", 0) != 0) return {};
  const std::size_t at = logLine.rfind(':');
  // The line quoted above gives "TLS : certificate verify failed". If nothing follows the last
  // colon, the whole line is told instead.
  std::string why = at == std::string::npos ? logLine : logLine.substr(at + 1);
  while (!why.empty() && why.front() == ' ') why.erase(0, 1);
  return "TLS : " + (why.empty() ? logLine : why);
}

void Publisher::onLog(struct mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  const std::string refusal = tlsRefusal(text);
  if (refusal.empty()) return;
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard<realtime::PiMutex> lock(p->mutex_);
  // Stays until a connection is accepted, when onConnect clears it, or until a newer reason
  // replaces it.
  p->refusal_ = refusal;
}

// Only the flag changes: batches, records and the last status stay where they are, for batchLoop
// and onConnect to send once the broker is back.
void Publisher::onDisconnect(struct mosquitto*, void* self, int) { static_cast<Publisher*>(self)->connected_ = false; }

// Called for every kind of publication: at QoS 1 once the broker has acknowledged it, at QoS 0
// once it has been sent. An id that is not a record's goes to eventAcks_, which sorts out the
// events.
void Publisher::onPublish(struct mosquitto*, void* self, int mid) {
  auto* p = static_cast<Publisher*>(self);
  std::lock_guard<realtime::PiMutex> lock(p->mutex_);
  if (const auto it = p->recordMids_.find(mid); it != p->recordMids_.end()) {
    // Copied, because erasing the entry destroys the string that `it` refers to.
    const std::string id = it->second;
    p->recordMids_.erase(it);
    p->records_.erase(std::remove_if(p->records_.begin(), p->records_.end(), [&id](const auto& r) { return r.first == id; }),
                      p->records_.end());
    // Told under the lock, so that clearing it waits for a telling under way.
    if (p->recordAcknowledged_) p->recordAcknowledged_(id);
    return;
  }
  p->eventAcks_.acknowledged(mid, EventAcks::Clock::now());
}

// A sample may first change the bench's state, which queues a status. Then an event is published
// at once and ends there, while any other sample becomes a row for the next batch.
void Publisher::add(const monitor::Sample& s) {
  // The port, the link and a trip, as the line tells them.
  const bool event = s.direction == monitor::Direction::Event;
  if ((event && (monitor::events::is(s.quantity, monitor::events::kPortOpened) || monitor::events::is(s.quantity, monitor::events::kPortLost) ||
                 monitor::events::is(s.quantity, monitor::events::kSafetyTrip))) ||
      (s.direction == monitor::Direction::Tx && std::strcmp(s.quantity, "link_switch") == 0 && s.hasValue)) {
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    if (!event) {
      linkOn_ = s.value > 0;
      // Switching the link on forgets the last trip; switching it off leaves the trip in the
      // status.
      if (linkOn_) trip_.clear();
    } else if (monitor::events::is(s.quantity, monitor::events::kPortOpened)) {
      port_ = s.note;
    } else if (monitor::events::is(s.quantity, monitor::events::kPortLost)) {
      port_.clear();
      linkOn_ = false;
    } else {
      trip_ = s.note;
    }
    stateChanged();
  }
  if (s.direction == monitor::Direction::Event) {
    std::string e = "{\"bench\":" + jsonString(config_.bench) + ",\"time\":" + jsonString(monitor::isoUtcMillis(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count())) +
                    ",\"event\":" + jsonString(s.quantity) + ",\"note\":" + jsonString(s.note) + "}";
    // QoS 1: libmosquitto keeps it until the broker has it, across a
    // reconnection; while the broker is away at most kMaxQueuedEvents wait,
    // the ones beyond are dropped and counted.
    {
      std::lock_guard<realtime::PiMutex> lock(mutex_);
      if (eventAcks_.inFlight() >= kMaxQueuedEvents) {
        ++droppedEvents_;
        return;
      }
    }
    int mid = 0;
    // Published without holding mutex_, so the acknowledgement may reach onPublish before sent()
    // is called below; EventAcks accepts either order.
    const bool taken = mosq_ && mosquitto_publish(mosq_, &mid, topic("events").c_str(), static_cast<int>(e.size()),
                                                  e.data(), 1, false) == MOSQ_ERR_SUCCESS;
    std::lock_guard<realtime::PiMutex> lock(mutex_);
    if (!taken) ++droppedEvents_;  // refused (never connected yet): lost, and counted
    else eventAcks_.sent(mid, EventAcks::Clock::now());
    return;
  }
  // Formatted before taking the lock, to keep the time it is held short.
  std::string row = jsonRow(s, t0Us_);
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  // rowCount_ counts the rows not yet put in a batch, and returns to 0 whenever one is made.
  if (rowCount_ >= kMaxPendingRows) return;  // the batch thread is far behind: never block the line
  if (!rows_.empty()) rows_ += ',';
  rows_ += row;
  ++rowCount_;
}

void Publisher::setStatus(const std::string& port, bool linkOn, const std::string& recording) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  port_ = port;
  linkOn_ = linkOn;
  recording_ = recording;
  stateChanged();
}

void Publisher::setRecording(const std::string& recording) {
  std::lock_guard<realtime::PiMutex> lock(mutex_);
  recording_ = recording;
  stateChanged();
}

// The caller holds mutex_ and has already changed the fields. The status is rebuilt whole and
// compared as text, so setting the same port twice queues nothing.
void Publisher::stateChanged() {
  std::string status = "{\"online\":true,\"port\":" + jsonString(port_) + ",\"link\":\"" + (linkOn_ ? "on" : "off") +
                       "\",\"recording\":" + jsonString(recording_);
  if (!trip_.empty()) status += ",\"trip\":" + jsonString(trip_);
  status += "}";
  if (status == status_) return;
  status_ = status;
  // The rows before the change go first, then the status, then what follows.
  if (!rows_.empty()) {
    // Rows gathered so far belong to the old state. Left in rows_, they would be batched after the
    // new status and seem to follow the change.
    queued_.push_back({false, "{\"bench\":" + jsonString(config_.bench) + ",\"t0\":\"" + t0Text_ + "\",\"rows\":[" + rows_ + "]}"});
    rows_.clear();
    rowCount_ = 0;
  }
  queued_.push_back({true, status});
  statusWaiting_ = true;  // it goes now, not at the next batch
  wake_.notify_all();
}

void Publisher::batchLoop() {
  std::unique_lock<realtime::PiMutex> lock(mutex_);
  for (;;) {
    // Wakes after kBatchMs, or at once for a status or the end. The lock is released while
    // waiting, so rows can be added.
    wake_.wait_for(lock, std::chrono::milliseconds(kBatchMs), [this] { return stopping_ || statusWaiting_; });
    // Cleared before sending: a status that comes while the lock is released below sets it again,
    // and the next wait returns at once.
    statusWaiting_ = false;
    if (!rows_.empty()) {
      queued_.push_back({false, "{\"bench\":" + jsonString(config_.bench) + ",\"t0\":\"" + t0Text_ + "\",\"rows\":[" + rows_ + "]}"});
      rows_.clear();
      rowCount_ = 0;
    }
    // With no broker the queue gains a batch at each period that had rows, so it is cut from the
    // front. dropped_ counts only the telemetry lost.
    while (queued_.size() > kMaxQueuedBatches) {
      // The oldest go; a status is told again at the reconnection anyway.
      if (!queued_.front().status) ++dropped_;
      queued_.pop_front();
    }
    // In order, while the broker takes them.
    while (!queued_.empty() && connected_ && mosq_) {
      // Taken out of the queue before unlocking, since stateChanged() and onConnect may alter it
      // meanwhile. The lock is free during the publication, so add() is not held up by it.
      const Queued item = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      const std::string t = topic(item.status ? "status" : "telemetry");
      // A status is sent at QoS 1 and retained, for those who subscribe later; telemetry goes at
      // QoS 0 and is not retained.
      const int rc = mosquitto_publish(mosq_, nullptr, t.c_str(), static_cast<int>(item.payload.size()),
                                       item.payload.data(), item.status ? 1 : 0, item.status);
      lock.lock();
      if (rc == MOSQ_ERR_SUCCESS) {
        if (!item.status) ++sent_;
      } else {
        // Put back in front to keep the order, and tried again at the next round.
        queued_.push_front(item);
        break;
      }
    }
    // Tested after sending, so that the rows present at the stop get a last try. Whatever is still
    // queued then is lost.
    if (stopping_) return;
  }
}

}  // namespace publish
