// What recording the line costs: the processor time of turning frames into
// CSV rows and writing them (the recorder's writer thread included), per row,
// and what that makes at the line's top rate of 768 frames a second.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line_monitor.h"
#include "recorder.h"

namespace {
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);  // every thread of the process
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main() {
  char tmpl[] = "/tmp/brenvik-recorder-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/line.csv";
  const int rows = 1'000'000;
  const std::uint8_t letters[] = {'S', 'P', 'S', 'O', 'S', 'Q', 'S', 'I', 'S', 'A', 'S', 'B'};
  monitor::LineMonitor line;
  monitor::Recorder recorder;
  line.addListener([&recorder](const monitor::Sample& s) { recorder.add(s); });
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  if (!recorder.start(path, monitor::LineMonitor::nowUs()).empty()) return 1;
  // The frames go through the line monitor as they would from the port.
  std::int64_t t = monitor::LineMonitor::nowUs();
  for (int i = 0; i < rows; ++i) {
    const std::uint8_t f[5] = {0xAA, letters[i % 12], static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xAA};
    line.received(f, 5, 0, t += 1302);
  }
  recorder.stop();
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("recorded %d rows in %.2f s (processor %.2f s): %.2f us of processor per row\n", rows, wall, cpu,
              cpu / rows * 1e6);
  std::printf("at 768 frames a second: %.2f%% of one core\n", cpu / rows * 768 * 100);
  std::system(("rm -rf " + dir).c_str());
  return recorder.failed() ? 1 : 0;
}
