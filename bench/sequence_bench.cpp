// How closely a sequence's ramp follows its schedule: the console (offscreen
// unless QT_QPA_PLATFORM says otherwise) runs ramp(24, 10) in voltage mode
// on a pseudo-terminal whose far end streams telemetry at 80 frames a second
// and notes when each setpoint frame arrives.
// Step i of the ramp is due i × 10 s / steps after its start; the start is taken as
// the arrival that lags least, and the worst lag of any frame is printed.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "console_on_pty.h"
#include "operator_commands.h"

int main(int argc, char** argv) {
  bench::offscreenUnlessAsked();
  QApplication app(argc, argv);
  bench::ConsoleOnPty rig;
  if (!rig.start()) return 1;
  ui::TForm1& form = *rig.form;
  testsupport::PtyPair& pty = rig.pty;
  const QString script = rig.dir.filePath("ramp.js");
  QFile f(script);
  f.open(QIODevice::WriteOnly);
  f.write("link(true);\nmode('voltage');\nwait(0.5);\nramp(24, 10);\nlink(false);\n");
  f.close();

  // The far end: every setpoint frame's word and arrival.
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<int, Clock::time_point>> setpoints;
  std::atomic<bool> done{false};
  std::thread farEnd([&] {
    std::vector<std::uint8_t> window;
    auto nextTelemetry = Clock::now();
    while (!done) {
      // Telemetry at 80 frames a second, as the controller streams it.
      if (Clock::now() >= nextTelemetry) {
        const std::uint8_t frame[5] = {0xAA, 'O', 0, 38, 0xAA};
        [[maybe_unused]] const ssize_t w = ::write(pty.masterFd(), frame, 5);
        nextTelemetry += std::chrono::microseconds(12500);
      }
      pollfd p{pty.masterFd(), POLLIN, 0};
      if (::poll(&p, 1, 1) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
      const auto now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        window.push_back(buf[i]);
        if (window.size() > 5) window.erase(window.begin());
        if (window.size() == 5 && window[0] == 0xAA && window[4] == 0xAA && window[1] == 'T')
          setpoints.emplace_back(window[2] << 8 | window[3], now);
      }
    }
  });
  QObject::connect(&form.sequences().runner(), &sequences::SequenceRunner::finished, &app, [&] {
    QTimer::singleShot(100, &app, &QApplication::quit);
  });
  if (!form.sequences().run(script)) return 1;
  app.exec();
  done = true;
  farEnd.join();
  // The ramp's frames (after the zero setpoint of the mode change): step i is
  // the first of 500 at which the ramp's word reaches the frame's word.
  std::vector<std::pair<double, double>> dueAndArrival;  // ms
  const auto origin = setpoints.empty() ? Clock::now() : setpoints.front().second;
  for (std::size_t k = 1; k < setpoints.size(); ++k) {
    const int word = setpoints[k].first;
    const int steps = sequences::SequenceRunner::rampSteps(10.0);  // the ramp's own schedule
    int step = 1;
    while (step < steps && commands::OperatorCommands::voltageWord(24.0 * step / steps, 36) < word) ++step;
    dueAndArrival.emplace_back(step * 10000.0 / steps,
                               std::chrono::duration<double, std::milli>(setpoints[k].second - origin).count());
  }
  if (dueAndArrival.empty()) return 1;
  double start = 1e18;
  for (const auto& [due, at] : dueAndArrival) start = std::min(start, at - due);
  std::vector<double> lags;
  for (const auto& [due, at] : dueAndArrival) lags.push_back(at - start - due);
  std::sort(lags.begin(), lags.end());
  std::printf("ramp(24, 10): %zu setpoint frames, lag behind the schedule: median %.2f ms, 99th percentile %.2f ms, "
              "worst %.2f ms (%s platform)\n",
              lags.size(), lags[lags.size() / 2], lags[lags.size() * 99 / 100], lags.back(),
              qgetenv("QT_QPA_PLATFORM").constData());
  return 0;
}
