// How closely a sequence's ramp follows its schedule: the console (offscreen
// unless QT_QPA_PLATFORM says otherwise) runs ramp(24, 10) in voltage mode
// on a pseudo-terminal whose far end streams telemetry at 80 frames a second
// and notes when each setpoint frame arrives.
// Step i of the ramp is due i × 10 s / steps after its start; the start is taken as
// the arrival that lags least, and the worst lag of any frame is printed.
// Then the round trip of each kind of call a script makes (the worker asks,
// the console answers): batches of 500 calls of one kind, timed in the
// script, their per-call times' median and worst batch printed.
//   sequence_bench [--help]

#include <QApplication>
#include <QEventLoop>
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
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_on_pty.h"
#include "operator_commands.h"

namespace {

// One line a kind: "KIND MS" per call, for each batch.
const char* const kCallsScript = R"JS(
link(true);
mode('voltage');
var kinds = {
  "expect": function (i) { expect("x", i, 0); },
  "value": function () { value("battery_voltage"); },
  "age": function () { age("battery_voltage"); },
  "log": function () { log(""); },
  "mark": function () { mark("m"); },
  "unit": function () { unit(); },
  "voltage": function (i) { voltage(i % 2 ? 1 : 2); },
  "advance": function (i) { advance(i % 2 ? 1 : 2); },
  "mode": function (i) { mode("voltage"); },
  "wait(0)": function () { wait(0); },
  "measure over 0 s": function () { measure("m", "battery_voltage", 0); }
};
for (var k in kinds) {
  var n = (k === "measure over 0 s" || k === "wait(0)") ? 50 : 500;
  for (var b = 0; b < 11; b++) {
    var t0 = Date.now();
    for (var i = 0; i < n; i++) kinds[k](i);
    log("call " + k + " " + (Date.now() - t0) / n);
  }
}
link(false);
)JS";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("Usage: sequence_bench\nA ramp's lag behind its schedule, then each kind of script call's round trip.\n");
      return 0;
    }
    std::fprintf(stderr, "sequence_bench: unknown option %s (see --help)\n", argv[i]);
    return 2;
  }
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
  // Each run's event loop ends a moment after the run.
  QEventLoop runLoop;
  QObject::connect(&form.sequences().runner(), &sequences::SequenceRunner::finished, &app, [&] {
    QTimer::singleShot(100, &runLoop, &QEventLoop::quit);
  });
  if (!form.sequences().run(script)) return 1;
  runLoop.exec();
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

  // Each kind of call's round trip, the far end streaming meanwhile.
  const QString calls = rig.dir.filePath("calls.js");
  QFile c(calls);
  c.open(QIODevice::WriteOnly);
  c.write(kCallsScript);
  c.close();
  std::mutex linesMutex;
  std::vector<std::string> lines;
  form.sequences().printLog = [&](const QString& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line.toStdString());
  };
  done = false;
  std::thread streaming([&] {
    while (!done) {
      const std::uint8_t frame[5] = {0xAA, 'O', 0, 38, 0xAA};
      [[maybe_unused]] const ssize_t w = ::write(pty.masterFd(), frame, 5);
      std::uint8_t buf[256];
      while (::read(pty.masterFd(), buf, sizeof buf) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(12500));
    }
  });
  QString refused;
  if (!form.sequences().run(calls, &refused)) {
    std::fprintf(stderr, "sequence_bench: %s\n", qPrintable(refused));
    return 1;
  }
  runLoop.exec();
  done = true;
  streaming.join();
  std::map<std::string, std::vector<double>> perKind;  // ms a call, per batch
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    if (line.rfind("call ", 0) != 0) continue;
    const std::size_t sp = line.rfind(' ');
    const std::string kind = line.substr(5, sp - 5);
    if (!perKind.count(kind)) order.push_back(kind);
    perKind[kind].push_back(std::atof(line.c_str() + sp + 1));
  }
  if (order.empty())
    std::fprintf(stderr, "sequence_bench: the calls' run: %s\n", qPrintable(form.sequences().runner().endDescription()));
  std::printf("script calls, round trip per call (11 batches each): median batch / worst batch\n");
  for (const std::string& kind : order) {
    std::vector<double>& v = perKind[kind];
    std::sort(v.begin(), v.end());
    std::printf("  %-18s %7.3f ms  %7.3f ms\n", kind.c_str(), v[v.size() / 2], v.back());
  }
  return order.empty() ? 1 : 0;
}
