#include "publisher.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <sstream>
#include <fstream>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "mqtt_broker.h"

using namespace publish;
using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;

namespace {

TEST(BrokerUrl, parsedOrRefusedWithItsReason) {
  const struct {
    const char* url;
    bool ok, tls;
    const char *host, *prefix;
    int port;
  } cases[] = {
      {"mqtt://broker.lab/labo", true, false, "broker.lab", "labo", 1883},
      {"mqtt://10.0.0.5:1884/labo/bancs", true, false, "10.0.0.5", "labo/bancs", 1884},
      {"mqtts://broker.lab/labo/", true, true, "broker.lab", "labo", 8883},
      {"http://broker.lab/labo", false, false, "", "", 0},
      {"mqtt://broker.lab", false, false, "", "", 0},
      {"mqtt://broker.lab/", false, false, "", "", 0},
      {"mqtt://:1883/labo", false, false, "", "", 0},
      {"mqtt://broker.lab:99999/labo", false, false, "", "", 0},
      {"mqtt://broker.lab:x/labo", false, false, "", "", 0},
      {"mqtt://broker.lab/labo/#", false, false, "", "", 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto u = parseBrokerUrl(c.url, &why);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->prefix, c.prefix) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
  }
}

TEST(TelemetryRow, sameNamesValuesAndUnitsAsTheRecording) {
  EXPECT_EQ(jsonRow(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 38, 2'500'000), 1'000'000),
            "[1.500000,\"rx\",\"battery_voltage\",38,\"V\"]");
  EXPECT_EQ(jsonRow(monitor::decodeFrame(monitor::Direction::Rx, 'P', 0, 0, 1'000'000), 1'000'000),
            "[0.000000,\"rx\",\"electrical_frequency\",null,\"Hz\"]");
  EXPECT_EQ(jsonRow(monitor::decodeFrame(monitor::Direction::Tx, 'C', 'T', 0x20, 1'000'000), 1'000'000),
            "[0.000000,\"tx\",\"mode\",84,\"\"]");
  EXPECT_EQ(jsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

PublisherConfig configFor(int port, const std::string& bench = "banc-1") {
  PublisherConfig c;
  c.broker = *parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(port) + "/labo", nullptr);
  c.bench = bench;
  return c;
}

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(Publisher, framesInOrderRetainedStatusEventsAndTheLastWill) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(sub.connected());
  {
    Publisher p(configFor(broker.port()));
    ASSERT_TRUE(waitUntil([&] { return p.connected(); }));
    p.setStatus("/dev/ttyUSB0", true, "run.csv");
    for (int i = 0; i < 3000; ++i) {
      p.add(monitor::decodeFrame(monitor::Direction::Rx, 'Q', static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i),
                                 monitor::LineMonitor::nowUs()));
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.add(monitor::LineMonitor::eventSample("mark", "palier 24 V", monitor::LineMonitor::nowUs()));
    ASSERT_TRUE(waitUntil([&] { return sub.count("labo/banc-1/events") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(sub.waitFor("labo/banc-1/status", 2, std::chrono::seconds(3)));
  std::vector<int> values;
  std::vector<std::string> status;
  std::size_t batches = 0;
  for (const auto& m : sub.messages()) {
    if (m.topic == "labo/banc-1/status") status.push_back(m.payload);
    if (m.topic != "labo/banc-1/telemetry") continue;
    ++batches;
    EXPECT_EQ(m.payload.rfind("{\"bench\":\"banc-1\",\"t0\":\"", 0), 0u) << m.payload;
    for (std::size_t at = m.payload.find("\"battery_current\","); at != std::string::npos;
         at = m.payload.find("\"battery_current\",", at + 1))
      values.push_back(std::stoi(m.payload.substr(at + 18)));
  }
  ASSERT_EQ(values.size(), 3000u);  // every frame, once, in order
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
  EXPECT_GT(batches, 1u);
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status.front(), "{\"online\":true,\"port\":\"/dev/ttyUSB0\",\"link\":\"on\",\"recording\":\"run.csv\"}");
  EXPECT_EQ(status.back(), "{\"online\":false}");
  // A dashboard that comes later is told the last state at once (retained).
  MqttSubscriber late(broker.port(), "labo/banc-1/status");
  ASSERT_TRUE(late.waitFor("labo/banc-1/status", 1, std::chrono::seconds(2)));
  EXPECT_TRUE(late.messages()[0].retained);
  EXPECT_EQ(late.messages()[0].payload, "{\"online\":false}");
}

// A bench that vanishes without a word: the broker says it with the last will.
TEST(Publisher, aBenchThatDiesIsSaidOfflineByItsLastWill) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a child forked from a process with threads cannot start threads under ThreadSanitizer";
#endif
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  const pid_t child = ::fork();
  if (child == 0) {
    Publisher p(configFor(broker.port(), "banc-2"));
    waitUntil([&] { return p.connected(); });
    p.setStatus("/dev/ttyUSB1", false, "");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(0);
  }
  ASSERT_TRUE(sub.waitFor("labo/banc-2/status", 1, std::chrono::seconds(5)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(sub.waitFor("labo/banc-2/status", 2, std::chrono::seconds(20)));
  EXPECT_EQ(sub.messages().back().payload, "{\"online\":false}");
}

// The broker stopped and started again mid-run: the publisher goes on, comes
// back by itself, and counts what it could not keep.
TEST(Publisher, theBrokerAwayAndBackIsReconnectedAndTheLossCounted) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  Publisher p(configFor(broker.port()));
  ASSERT_TRUE(waitUntil([&] { return p.connected(); }));
  broker.stop();
  ASSERT_TRUE(waitUntil([&] { return !p.connected(); }));
  // Well over the queue's bound of batches while away; add() never waits.
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t b = 0; b < Publisher::kMaxQueuedBatches + 50; ++b) {
    p.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 38, monitor::LineMonitor::nowUs()));
    std::this_thread::sleep_for(std::chrono::milliseconds(Publisher::kBatchMs + 5));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_GT(p.droppedBatches(), 0u);
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(waitUntil([&] { return p.connected(); }, 40000));
  // What was queued goes out, and the status is told again.
  EXPECT_TRUE(sub.waitFor("labo/banc-1/telemetry", 10, std::chrono::seconds(5)));
}

TEST(Publisher, aWrongPasswordIsAClearRefusalNotACrash) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start("banc", "secret"));
  PublisherConfig c = configFor(broker.port());
  c.user = "banc";
  c.password = "wrong";
  Publisher p(c);
  ASSERT_TRUE(waitUntil([&] { return !p.refusal().empty(); }));
  EXPECT_FALSE(p.connected());
  EXPECT_NE(p.refusal().find("not authorised"), std::string::npos) << p.refusal();
  c.password = "secret";
  Publisher good(c);
  EXPECT_TRUE(waitUntil([&] { return good.connected(); }));
}

// mqtts://: the broker's certificate checked against the CA file given; one
// it does not vouch for (the system's store) gets no connection.
TEST(Publisher, overTlsWithItsCaFileAndNotWithout) {
  MqttBroker broker;
  ASSERT_TRUE(broker.startWithTls());
  MqttSubscriber sub(broker.port(), "labo/#");
  PublisherConfig c;
  c.broker = *parseBrokerUrl("mqtts://127.0.0.1:" + std::to_string(broker.tlsPort()) + "/labo", nullptr);
  c.bench = "banc-tls";
  c.caFile = broker.caFile();
  {
    Publisher p(c);
    ASSERT_TRUE(waitUntil([&] { return p.connected(); }));
    p.setStatus("/dev/ttyUSB0", false, "");
    EXPECT_TRUE(sub.waitFor("labo/banc-tls/status", 1, std::chrono::seconds(3)));
  }
  // A CA the broker's certificate does not match (the system's store, as a
  // directory or as a file, knows nothing of it): refused, said so, nothing
  // in clear.
  for (const std::string& ca : {std::string(), std::string("/etc/ssl/certs/ca-certificates.crt")}) {
    c.caFile = ca;
    c.bench = "banc-refuse";
    Publisher untrusted(c);
    untrusted.setStatus("/dev/ttyUSB0", true, "");
    ASSERT_TRUE(waitUntil([&] { return !untrusted.refusal().empty(); })) << ca;
    EXPECT_EQ(untrusted.refusal(), "TLS : certificate verify failed") << ca;
    EXPECT_FALSE(untrusted.connected());
  }
  EXPECT_EQ(sub.count("labo/banc-refuse/status"), 0u);
}

TEST(Publisher, aTlsFailureInTheLibrarysLogIsTheRefusalsText) {
  const struct {
    const char* line;
    const char* refusal;
  } cases[] = {
      {"OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed", "TLS : certificate verify failed"},
      {"OpenSSL Error[0]: error:0A00010B:SSL routines::wrong version number", "TLS : wrong version number"},
      {"OpenSSL Error", "TLS : OpenSSL Error"},
      {"Client banc-1 sending CONNECT", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tlsRefusal(c.line), c.refusal) << c.line;
}

// mqtts:// with a CA file that cannot be read, against a plain broker on
// that port: no connection at all, said as a refusal, nothing in clear.
TEST(Publisher, aTlsSetUpThatFailsNeverFallsBackToPlainText) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(waitUntil([&] { return sub.connected(); }));
  PublisherConfig c;
  c.broker = *parseBrokerUrl("mqtts://127.0.0.1:" + std::to_string(broker.port()) + "/labo", nullptr);
  c.bench = "banc-tls";
  c.user = "banc";
  c.password = "secret";
  c.caFile = "/nonexistent/ca.pem";
  Publisher p(c);
  p.setStatus("/dev/ttyUSB0", true, "");
  p.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 38, monitor::LineMonitor::nowUs()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(p.connected());
  EXPECT_NE(p.refusal().find("TLS"), std::string::npos) << p.refusal();
  EXPECT_TRUE(sub.messages().empty());
}

// The broker away: events (QoS 1) wait in a bounded queue, the rest are counted.
TEST(Publisher, eventsWaitingForAnAbsentBrokerAreBounded) {
  MqttBroker broker;  // a free port, nobody listening
  Publisher p(configFor(broker.port()));
  const std::size_t n = Publisher::kMaxQueuedEvents + 500;
  for (std::size_t i = 0; i < n; ++i)
    p.add(monitor::LineMonitor::eventSample("mark", "palier " + std::to_string(i), monitor::LineMonitor::nowUs()));
  // However the client takes them while it has never connected (it queues
  // them, or refuses them), none is lost uncounted and what waits is bounded.
  EXPECT_GE(p.droppedEvents(), 500u);
  EXPECT_LE(p.queuedEvents(), Publisher::kMaxQueuedEvents);
  EXPECT_EQ(p.droppedEvents() + p.queuedEvents(), n);
}

TEST(BenchName, oneTopicLevelOfText) {
  for (const char* good : {"banc-3", "bench_1", "banc \xc3\xa9t\xc3\xa9", "a"}) EXPECT_EQ(benchNameError(good), "") << good;
  for (const std::string& bad : {std::string(), std::string("#"), std::string("+"), std::string("a+b"), std::string("a/b"),
                                std::string(65, 'x'), std::string("\xff\xfe"), std::string("caf\xc3"), std::string("a\nb")})
    EXPECT_NE(benchNameError(bad), "") << bad;
}

// The status follows the line as it happens: the port opened, the link on,
// a trip and the link off, each published in order, before the telemetry
// that follows it.
TEST(Publisher, theStatusFollowsTheLineInOrderBeforeTheTelemetryAfterIt) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(sub.connected());
  Publisher p(configFor(broker.port()));
  ASSERT_TRUE(waitUntil([&] { return p.connected(); }));
  p.setStatus("", false, "");
  const auto now = [] { return monitor::LineMonitor::nowUs(); };
  const auto frame = [&](monitor::Direction d, std::uint8_t letter, std::uint8_t hi, std::uint8_t lo) {
    p.add(monitor::decodeFrame(d, letter, hi, lo, now()));
  };
  p.add(monitor::LineMonitor::eventSample("port_opened", "/dev/ttyUSB0", now()));
  frame(monitor::Direction::Tx, 'P', 1, 1);  // link on
  frame(monitor::Direction::Rx, 'Q', 0, 12);
  monitor::Sample trip = monitor::decodeFrame(monitor::Direction::Rx, 'Q', 0, 27, now());
  trip.direction = monitor::Direction::Event;
  trip.quantity = "safety_trip";
  trip.note = "battery_current > 20";
  p.add(trip);
  frame(monitor::Direction::Tx, 'P', 0, 0);  // the stop
  frame(monitor::Direction::Rx, 'Q', 0, 3);
  ASSERT_TRUE(sub.waitFor("labo/banc-1/status", 5, std::chrono::seconds(3)));
  // However the telemetry was cut into batches, until the frame after the stop.
  const auto afterStop = [](const MqttMessage& m) {
    return m.topic == "labo/banc-1/telemetry" && m.payload.find("\"battery_current\",3,") != std::string::npos;
  };
  ASSERT_TRUE(waitUntil([&] {
    const auto all = sub.messages();
    return std::any_of(all.begin(), all.end(), afterStop);
  }));
  std::vector<std::string> order;
  for (const auto& m : sub.messages()) {
    if (m.topic == "labo/banc-1/status") order.push_back(m.payload);
    else if (m.topic == "labo/banc-1/telemetry") order.push_back(afterStop(m) ? "after stop" : "before");
  }
  const std::vector<std::string> statuses = {
      "{\"online\":true,\"port\":\"\",\"link\":\"off\",\"recording\":\"\"}",
      "{\"online\":true,\"port\":\"/dev/ttyUSB0\",\"link\":\"off\",\"recording\":\"\"}",
      "{\"online\":true,\"port\":\"/dev/ttyUSB0\",\"link\":\"on\",\"recording\":\"\"}",
      "{\"online\":true,\"port\":\"/dev/ttyUSB0\",\"link\":\"on\",\"recording\":\"\",\"trip\":\"battery_current > 20\"}",
      "{\"online\":true,\"port\":\"/dev/ttyUSB0\",\"link\":\"off\",\"recording\":\"\",\"trip\":\"battery_current > 20\"}"};
  std::vector<std::string> seen;
  for (const std::string& o : order)
    if (o.rfind("{", 0) == 0) seen.push_back(o);
  EXPECT_EQ(seen, statuses);
  // The last status (link off) comes before the telemetry of the frame after the stop.
  const auto lastStatus = std::find(order.begin(), order.end(), statuses.back());
  const auto after = std::find(order.begin(), order.end(), "after stop");
  ASSERT_NE(after, order.end());
  EXPECT_LT(lastStatus - order.begin(), after - order.begin());
}

// Statuses set while the connection is still being made: the lab never sees
// an older one after a newer (the connection's own resend of the newest and
// the queued older ones once raced), and the last one seen is the newest.
TEST(Publisher, anOlderStatusNeverArrivesAfterANewerOne) {
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  MqttSubscriber sub(broker.port(), "labo/#");
  ASSERT_TRUE(sub.connected());
  const std::vector<std::string> ports = {"", "/dev/ttyUSB0", "/dev/ttyUSB1"};
  for (int round = 0; round < 8; ++round) {
    PublisherConfig c = configFor(broker.port());
    c.bench = "banc-ordre-" + std::to_string(round);
    {
      Publisher p(c);
      for (std::size_t i = 0; i < ports.size(); ++i) {
        p.setStatus(ports[i], false, "");
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
      }
      ASSERT_TRUE(waitUntil([&] { return p.connected(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string topic = "labo/" + c.bench + "/status";
    ASSERT_TRUE(sub.waitFor(topic, 2, std::chrono::seconds(3)));
    std::vector<std::size_t> order;
    for (const auto& m : sub.messages()) {
      if (m.topic != topic || m.payload == "{\"online\":false}") continue;
      for (std::size_t i = 0; i < ports.size(); ++i)
        if (m.payload == "{\"online\":true,\"port\":\"" + ports[i] + "\",\"link\":\"off\",\"recording\":\"\"}")
          order.push_back(i);
    }
    ASSERT_FALSE(order.empty()) << round;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << round;
    EXPECT_EQ(order.back(), ports.size() - 1) << round;
  }
}

// The README's subscriber in Python (paho-mqtt and pandas, Debian's), as it
// stands but for the broker's address and a wait where it says "later",
// reads what a bench publishes.
TEST(Publisher, theReadmesPythonSubscriberReadsTheTelemetry) {
  std::ifstream in(BRENVIK_README);
  std::stringstream all;
  all << in.rdbuf();
  const std::string readme = all.str();
  const std::size_t client = readme.find("paho.mqtt.client as mqtt");
  ASSERT_NE(client, std::string::npos);
  const std::size_t start = readme.rfind("```python\n", client) + 10, end = readme.find("```", client);
  std::string example = readme.substr(start, end - start);
  MqttBroker broker;
  ASSERT_TRUE(broker.start());
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"broker.lab\", 1883", "\"127.0.0.1\", " + std::to_string(broker.port())},
                                 {"client.loop_start()", "client.loop_start(); import time; time.sleep(3)"}}) {
    const std::size_t at = example.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    example.replace(at, from.size(), to);
  }
  example += "assert len(frame) > 0, frame\nassert set(frame.quantity) == {'battery_voltage'}, frame\n"
             "assert (frame.bench == 'banc-1').all() and (frame.value == 38).all(), frame\nprint(len(frame))\n";
  const std::string script = "/tmp/brenvik-readme-sub-" + std::to_string(::getpid()) + ".py";
  std::ofstream(script) << example;
  int status = -1;
  std::thread python([&] { status = std::system(("/usr/bin/python3 " + script + " > " + script + ".out 2>&1").c_str()); });
  Publisher p(configFor(broker.port()));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    p.add(monitor::decodeFrame(monitor::Direction::Rx, 'O', 0, 38, monitor::LineMonitor::nowUs()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  python.join();
  std::ifstream out(script + ".out");
  std::stringstream said;
  said << out.rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 0) << said.str();
  std::remove(script.c_str());
  std::remove((script + ".out").c_str());
}

}  // namespace
