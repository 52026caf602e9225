// What publishing costs: the line monitor fed at the line's top rate (768
// frames a second) for 10 s, first alone, then with a recorder-free publisher
// to a local mosquitto; prints the process's processor time of each, and the
// batches sent and dropped.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "line_monitor.h"
#include "mqtt_broker.h"
#include "publisher.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Feeds `seconds` of frames at 768 a second through the monitor; returns the
// percentage of a core used meanwhile.
double feed(monitor::LineMonitor& m, int seconds) {
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint8_t letters[] = {'S', 'P', 'S', 'O', 'S', 'Q', 'S', 'I', 'S', 'A', 'S', 'B'};
  for (int i = 0; i < 768 * seconds; ++i) {
    const std::uint8_t f[5] = {0xAA, letters[i % 12], static_cast<std::uint8_t>(i >> 8 & 3), static_cast<std::uint8_t>(i), 0xAA};
    m.received(f, 5, 0, monitor::LineMonitor::nowUs());
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<long long>((i + 1) * 1e6 / 768)));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * (cpuSeconds() - cpu0) / wall;
}

}  // namespace

int main() {
  testsupport::MqttBroker broker;
  if (!broker.start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  monitor::LineMonitor monitor;
  const double alone = feed(monitor, 10);
  publish::PublisherConfig c;
  c.broker = *publish::parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/labo", nullptr);
  c.bench = "bench";
  auto p = std::make_unique<publish::Publisher>(c);
  monitor.addListener([&p](const monitor::Sample& s) { p->add(s); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double publishing = feed(monitor, 10);
  std::printf("768 frames/s through the line monitor: %.2f %% of a core alone, %.2f %% publishing (+%.2f %%); "
              "batches sent %llu, dropped %llu\n",
              alone, publishing, publishing - alone, static_cast<unsigned long long>(p->batchesSent()),
              static_cast<unsigned long long>(p->droppedBatches()));
  return 0;
}
