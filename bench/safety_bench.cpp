// How fast a safety limit cuts the link: the whole console (offscreen unless
// QT_QPA_PLATFORM says otherwise) on a pseudo-terminal with a battery-current
// limit, the trend plots open and a recording running. A far-end thread plays
// the controller: telemetry at 80 frames a second, and 1000 times, once the
// link is on, a frame beyond the limit; it times from writing that frame to
// reading back the first byte of the switch-off frame AA 50 00 00 AA.

#include <QApplication>
#include <QTimer>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "console_on_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// The console's bytes as the far end reads them, each with its arrival time.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Waits until `pattern` has come whole; gives when its first byte arrived.
  bool await(const std::vector<std::uint8_t>& pattern, Clock::time_point& firstByte, std::chrono::milliseconds limit) {
    std::size_t matched = 0;
    const auto end = Clock::now() + limit;
    for (;;) {
      while (next_ < bytes_.size()) {
        const auto& [b, at] = bytes_[next_++];
        if (b == pattern[matched]) {
          if (matched == 0) firstByte = at;
          if (++matched == pattern.size()) return true;
        } else {
          matched = b == pattern[0] ? 1 : 0;
          if (matched) firstByte = at;
        }
      }
      bytes_.clear();
      next_ = 0;
      if (Clock::now() >= end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      const auto now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) bytes_.emplace_back(buf[i], now);
    }
  }

 private:
  int fd_;
  std::vector<std::pair<std::uint8_t, Clock::time_point>> bytes_;
  std::size_t next_ = 0;
};

void sendFrame(int fd, std::uint8_t letter, std::uint16_t word) {
  const std::uint8_t f[5] = {0xAA, letter, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0xAA};
  [[maybe_unused]] const ssize_t n = ::write(fd, f, 5);
}

}  // namespace

int main(int argc, char** argv) {
  bench::offscreenUnlessAsked();
  QApplication app(argc, argv);
  bench::ConsoleOnPty rig;
  if (!rig.start()) return 1;
  ui::TForm1& form = *rig.form;
  testsupport::PtyPair& pty = rig.pty;
  form.safety().showTrip = [](const QString&) {};  // the box would only be raised again and again
  form.safety().useForThisRun({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  form.Courbes->trigger();

  constexpr int kTrips = 1000;
  std::vector<double> latencyMs;
  std::atomic<bool> done{false};
  std::thread farEnd([&] {
    const int fd = pty.masterFd();
    const std::vector<std::uint8_t> on{0xAA, 0x50, 0x01, 0x01, 0xAA}, off{0xAA, 0x50, 0x00, 0x00, 0xAA};
    LineReader line(fd);
    Clock::time_point t;
    for (int i = 0; i < kTrips; ++i) {
      if (!line.await(on, t, std::chrono::seconds(5))) break;
      // Ordinary telemetry for a moment, then the excursion.
      for (int k = 0; k < 3 + i % 5; ++k) {
        sendFrame(fd, 'O', 38);
        std::this_thread::sleep_for(std::chrono::microseconds(12500));
      }
      const auto sent = Clock::now();
      sendFrame(fd, 'Q', 25);
      if (!line.await(off, t, std::chrono::seconds(5))) break;
      latencyMs.push_back(std::chrono::duration<double, std::milli>(t - sent).count());
    }
    done = true;
  });
  // The operator switches the link on again after every trip.
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, [&] {
    if (done) app.quit();
    else if (!form.Com_ON_OFF->Down()) {
      form.Com_ON_OFF->setDown(true);
      form.linkControl().Com_ON_OFFDown();
    }
  });
  again.start(5);
  app.exec();
  farEnd.join();
  if (latencyMs.size() != kTrips) {
    std::fprintf(stderr, "only %zu of %d trips measured\n", latencyMs.size(), kTrips);
    return 1;
  }
  std::sort(latencyMs.begin(), latencyMs.end());
  std::printf("safety trip to switch-off frame, %d trips, %s platform, plots open, recording\n", kTrips,
              qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("median %.3f ms   99th percentile %.3f ms   max %.3f ms\n", latencyMs[kTrips / 2],
              latencyMs[kTrips * 99 / 100], latencyMs.back());
  std::printf("recorded rows %llu\n", static_cast<unsigned long long>(form.recording().recorder().rowsAdded()));
  return 0;
}
