// Receive-loop figures on a real pseudo-terminal fed faster than the console
// drains it: bytes per second taken by the loop (the 2 ms tick allows 500),
// and processor time of the console's thread (the tick) and of the port's
// line thread per second of wall time, idle (no port), open on a silent
// line, and draining.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <cstdio>
#include <ctime>
#include <thread>

#include "pty_pair.h"
#include "receive_loop.h"
#include "serial_port.h"
#include "tick_timer.h"

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Processor seconds of the port's line thread (named "line"), from /proc:
// it reads the device and fills the queue; the tick only takes from it.
double lineThreadCpuSeconds() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  double total = 0;
  while (dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "line") continue;
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoull(f);
      if (i == 15) stime = std::stoull(f);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ::closedir(tasks);
  return total;
}

void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testsupport::PtyPair pty;
  pty.holdSlave();
  qputenv("BRENVIK_COM1", QByteArray::fromStdString(pty.slavePath()));

  SerialPort port;
  port.SetComName("Com1");
  telemetry::RxWindow window;
  double lastRotorPhase = 0.0;
  unsigned long frames = 0;
  telemetry::TelemetryTargets t;
  auto count = [&](double) { ++frames; };
  auto countText = [&](const std::string&) { ++frames; };
  t.setRotorPointer1 = count;
  t.setRotorPointer2 = [](double) {};
  t.setSpeed = count;
  t.setFrequencyText = [](const std::string&) {};
  t.setIndexText = countText;
  t.setIncrementText = countText;
  t.setOffsetText = countText;
  t.setBatteryVoltage = count;
  t.setBatteryCurrent = count;
  t.setQueueFill = [](double) {};
  t.wheelDiameter = [] { return 70.0; };
  t.phaseAdvance = [] { return 0.0; };
  telemetry::ReceiveLoop loop(port, window, lastRotorPhase, t);
  unsigned long bytesTaken = 0;
  telemetry::TickTimer tick(
      [&](int lag) {
        const int before = port.RxCount();
        loop.DXTimer1Timer(lag);
        if (before > 0) ++bytesTaken;
      },
      [](const std::exception& e) { std::fprintf(stderr, "error: %s\n", e.what()); });
  tick.start();

  auto phase = [&](const char* name, int ms) {
    const quint64 ticks0 = tick.tickCount();
    const unsigned long bytes0 = bytesTaken;
    const double cpu0 = threadCpuSeconds(), line0 = lineThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(ms);
    const double secs = wall.nsecsElapsed() / 1e9;
    std::printf("%-34s ticks/s %6.1f  bytes taken/s %6.1f  tick thread CPU %5.2f%%  line thread CPU %5.2f%%\n", name,
                (tick.tickCount() - ticks0) / secs, (bytesTaken - bytes0) / secs,
                100.0 * (threadCpuSeconds() - cpu0) / secs, 100.0 * (lineThreadCpuSeconds() - line0) / secs);
  };

  std::printf("receive loop on %s\n", pty.slavePath().c_str());
  phase("idle, no port open", 3000);
  if (port.Open() != 0) {
    std::fprintf(stderr, "could not open %s\n", pty.slavePath().c_str());
    return 1;
  }
  phase("port open, silent line", 3000);

  // Far end: 'S' frames at the line rate of 38400 baud (3840 bytes/s).
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::uint16_t phaseWord = 0;
    while (!stop) {
      std::vector<std::uint8_t> chunk;
      for (int i = 0; i < 77; ++i) {  // 385 bytes every 100 ms
        const auto f = wire::encodeFrame(wire::RotorPhase, phaseWord++ % 1536);
        chunk.insert(chunk.end(), f.begin(), f.end());
      }
      pty.send(chunk);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  phase("draining a 3840 B/s stream", 5000);
  // The same with a busy process on every core but one (the machine has
  // others' work too): the tick must neither spin nor lose its rate.
  std::atomic<bool> busyStop{false};
  std::vector<std::thread> busy;
  const unsigned others = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < others; ++i)
    busy.emplace_back([&busyStop] {
      volatile unsigned long n = 0;
      while (!busyStop) ++n;
    });
  phase("draining, competing busy threads", 5000);
  busyStop = true;
  for (std::thread& b : busy) b.join();
  stop = true;
  feeder.join();
  std::printf("shortest gap between two tick starts %.3f ms\n", tick.shortestGapNs() / 1e6);
  std::printf("frames decoded %lu, receive-queue overruns %llu bytes, queue now %d\n", frames,
              static_cast<unsigned long long>(port.overrunCount()), port.RxCount());
  return 0;
}
