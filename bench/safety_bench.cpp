// How fast a safety limit cuts the link: the whole console (offscreen unless
// QT_QPA_PLATFORM says otherwise) on a pseudo-terminal with a battery-current
// limit, the trend plots open and a recording running. A far-end thread plays
// the controller: telemetry at 80 frames a second, and, once the link is on,
// a frame beyond the limit; it times from writing that frame to reading back
// the first byte of the switch-off frame AA 50 00 00 AA, and counts any
// second switch-off frame before the next link-on. Four phases: the window's
// thread free (1000 trips); held by a busy handler 200 ms in every 250 (300
// trips), as a huge repaint or a stuck dialog would hold it; a sequence
// setting the voltage as fast as it can (three times what the line carries)
// against a far end that reads at the wire's speed (200 trips); and a loaded
// machine, a busy process on every core and a sequence flooding marks, log
// lines and checks (200 trips); and a sequence switching modes as fast as it
// can, first with trips, then with Escape pressed on the window's thread (200
// each: the stop timed from the key event). It says whether the line got a
// real-time priority.
//
// Two figures say what the machine itself allows. The floor: no console, a
// thread at the line's priority answering the far end over a pseudo-terminal
// at the same pace, so that whatever a wake-up costs on this machine (a
// virtual machine's idle processors halt, and are woken by the host) shows
// without the console. And the window-free phase again with every core kept
// awake by a spinning thread of the lowest class (SCHED_IDLE, which yields
// to anything else), as a machine whose processors do not sleep deeply is.
// And the floor once more with a busy process on every core, the loaded
// phase's load without the console.

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <csignal>
#include <sched.h>
#include <termios.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <memory>
#include <optional>
#include <vector>

#include "console_on_pty.h"
#include "line_monitor.h"
#include "link_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// The console's bytes as the far end reads them, each with its arrival time.
class LineReader {
 public:
  // `wireSpeed`: reads no faster than 38400 baud carries (3840 bytes a second).
  explicit LineReader(int fd, bool wireSpeed = false) : fd_(fd), wireSpeed_(wireSpeed), start_(Clock::now()) {}
  // Waits until `pattern` has come whole; gives when its first byte arrived.
  // With `other`, counts in `seen` each time that one comes whole meanwhile.
  bool await(const std::vector<std::uint8_t>& pattern, Clock::time_point& firstByte, std::chrono::milliseconds limit,
             const std::vector<std::uint8_t>* other = nullptr, int* seen = nullptr) {
    std::size_t matched = 0, otherMatched = 0;
    const auto end = Clock::now() + limit;
    for (;;) {
      while (next_ < bytes_.size()) {
        const auto& [b, at] = bytes_[next_++];
        if (other) {
          otherMatched = b == (*other)[otherMatched] ? otherMatched + 1 : (b == (*other)[0] ? 1 : 0);
          if (otherMatched == other->size()) {
            ++*seen;
            otherMatched = 0;
          }
        }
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
      std::size_t room = 256;
      if (wireSpeed_) {
        const auto allowed = static_cast<std::uint64_t>(std::chrono::duration<double>(Clock::now() - start_).count() * 3840);
        room = static_cast<std::size_t>(std::min<std::uint64_t>(256, allowed > taken_ ? allowed - taken_ : 0));
        if (room == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          continue;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, room);
      if (n > 0) taken_ += static_cast<std::uint64_t>(n);
      const auto now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) bytes_.emplace_back(buf[i], now);
    }
  }

 private:
  int fd_;
  bool wireSpeed_;
  Clock::time_point start_;
  std::uint64_t taken_ = 0;
  std::vector<std::pair<std::uint8_t, Clock::time_point>> bytes_;
  std::size_t next_ = 0;
};

void sendFrame(int fd, std::uint8_t letter, std::uint16_t word) {
  const std::uint8_t f[5] = {0xAA, letter, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0xAA};
  [[maybe_unused]] const ssize_t n = ::write(fd, f, 5);
}

}  // namespace

namespace {
struct Phase {
  std::vector<double> latencyMs;
  int extraStops = 0;
  // Where a trip's time went, by the console's own clock: the excursion
  // written to the line thread's reading it, that reading to the stop
  // written (of which: through the monitor's listeners, this one last),
  // the stop written to the far end's reading it.
  struct Split {
    double totalMs, toReadMs, toStopMs, listenersMs, toFarEndMs;
  };
  std::vector<Split> splits;
};

// The console's line as it saw it: when it read the last excursion and when
// it wrote the last switch-off frame.
class LineTimes {
 public:
  explicit LineTimes(monitor::LineMonitor& m) : monitor_(m) {
    id_ = m.addListener([this](const monitor::Sample& s) {
      if (!s.hasFrame) return;
      if (s.direction == monitor::Direction::Rx && s.letter == 'Q') {
        excursionUs_ = s.timeUs;
        listenedUs_ = monitor::LineMonitor::nowUs();
      }
      if (s.direction == monitor::Direction::Tx && s.letter == wire::LinkSwitch && s.raw == 0) stopUs_ = s.timeUs;
    });
  }
  ~LineTimes() { monitor_.removeListener(id_); }
  // Escape's: from the key event (`keyUs`, the monitor's clock) to the stop
  // written, then to the far end's reading it.
  Phase::Split fromKey(std::int64_t keyUs, Clock::time_point farEnd) const {
    const double far = static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(farEnd.time_since_epoch()).count());
    const double stop = static_cast<double>(stopUs_.load()), key = static_cast<double>(keyUs);
    return {(far - key) / 1000, 0, (stop - key) / 1000, 0, (far - stop) / 1000};
  }
  Phase::Split split(Clock::time_point sent, Clock::time_point farEnd) const {
    const auto us = [](Clock::time_point t) {
      return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    const double read = static_cast<double>(excursionUs_.load()), stop = static_cast<double>(stopUs_.load());
    const double listened = static_cast<double>(listenedUs_.load());
    return {(us(farEnd) - us(sent)) / 1000, (read - us(sent)) / 1000, (stop - read) / 1000, (listened - read) / 1000,
            (us(farEnd) - stop) / 1000};
  }

 private:
  monitor::LineMonitor& monitor_;
  int id_ = 0;
  std::atomic<std::int64_t> excursionUs_{0}, listenedUs_{0}, stopUs_{0};
};

// `trips` excursions beyond the limit; the operator (a timer on the window's
// thread) switches the link on again after each.
// With a `script`, each link-on is a run of it (the trip ends the run).
// With `escape`, the operator presses Escape in place of the excursion, and
// the time runs from the key event on the window's thread.
Phase measure(QApplication& app, ui::TForm1& form, testsupport::PtyPair& pty, int trips, bool busyWindow,
              const QString& script = {}, bool escape = false) {
  Phase phase;
  std::atomic<bool> done{false}, keyAsked{false};
  std::atomic<std::int64_t> keyUs{0};
  const LineTimes times(form.lineSide.monitor());
  std::thread farEnd([&] {
    // The far end stands for the controller's own hardware: where it may, it
    // runs just under the console's line, so that its own waits are not
    // counted as the console's.
    sched_param fifo{};
    fifo.sched_priority = realtime::kLinePriority - 1;
    ::sched_setscheduler(static_cast<pid_t>(::syscall(SYS_gettid)), SCHED_FIFO, &fifo);
    const int fd = pty.masterFd();
    const std::vector<std::uint8_t> on{0xAA, 0x50, 0x01, 0x01, 0xAA}, off{0xAA, 0x50, 0x00, 0x00, 0xAA};
    LineReader line(fd, !script.isEmpty());
    Clock::time_point t;
    for (int i = 0; i < trips; ++i) {
      if (!line.await(on, t, std::chrono::seconds(5), &off, &phase.extraStops)) break;
      // Ordinary telemetry for a moment, then the excursion.
      for (int k = 0; k < 3 + i % 5; ++k) {
        sendFrame(fd, 'O', 38);
        std::this_thread::sleep_for(std::chrono::microseconds(12500));
      }
      const auto sent = Clock::now();
      keyUs = 0;
      if (escape) keyAsked = true;
      else sendFrame(fd, 'Q', 25);
      if (!line.await(off, t, std::chrono::seconds(5))) break;
      // The console's tap of the stop comes once its write has returned.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (escape) {
        const Phase::Split s = times.fromKey(keyUs, t);
        phase.latencyMs.push_back(s.totalMs);
        phase.splits.push_back(s);
        continue;
      }
      phase.latencyMs.push_back(std::chrono::duration<double, std::milli>(t - sent).count());
      phase.splits.push_back(times.split(sent, t));
    }
    // A last look for a stop written twice.
    line.await(on, t, std::chrono::milliseconds(300), &off, &phase.extraStops);
    done = true;
  });
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, [&] {
    if (escape && keyAsked.exchange(false)) {
      // The operator's Escape, as the window's thread gets it from the display.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      keyUs = monitor::LineMonitor::nowUs();
      QApplication::sendEvent(&form, &press);
      return;
    }
    if (done) app.quit();
    else if (!script.isEmpty()) {
      if (!form.sequences().runner().running()) form.sequences().run(script);
    } else if (!form.Com_ON_OFF->Down()) {
      form.Com_ON_OFF->setDown(true);
      form.linkControl().Com_ON_OFFDown();
    }
  });
  again.start(5);
  QTimer busy;
  QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  if (busyWindow) busy.start(250);
  app.exec();
  farEnd.join();
  // Back to rest between phases.
  if (form.sequences().runner().running()) form.sequences().runner().finishNow();
  if (form.Com_ON_OFF->Down()) form.linkControl().stopLink();
  QCoreApplication::processEvents();
  pty.drain();
  return phase;
}

// Every core busy with a thread that gives way to anything else.
class CoresAwake {
 public:
  CoresAwake() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      spinners_.emplace_back([this] {
        sched_param none{};
        ::sched_setscheduler(0, SCHED_IDLE, &none);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~CoresAwake() {
    stop_ = true;
    for (std::thread& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// A busy process on every core, for as long as it lives.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      busy_.push_back(std::make_unique<QProcess>());
      // They die with the benchmark, however it ends.
      busy_.back()->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
      busy_.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
  }
  ~BusyCores() {
    for (auto& p : busy_) {
      p->kill();
      p->waitForFinished(2000);
    }
  }

 private:
  std::vector<std::unique_ptr<QProcess>> busy_;
};

// The machine's floor: the far end's excursion answered with a switch-off
// frame by a bare thread at the line's priority, over a pseudo-terminal, at
// the phases' pace.
Phase machineFloor(int rounds) {
  Phase phase;
  testsupport::PtyPair pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return phase;
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    (void)realtime::raise({realtime::thisThread()});
    const std::uint8_t off[5] = {0xAA, 0x50, 0x00, 0x00, 0xAA};
    std::uint8_t buf[64];
    while (!stop) {
      pollfd p{slave, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(slave, buf, sizeof buf) > 0) [[maybe_unused]] const ssize_t n = ::write(slave, off, 5);
    }
  });
  std::thread farEnd([&] {
    sched_param fifo{};
    fifo.sched_priority = realtime::kLinePriority - 1;
    ::sched_setscheduler(static_cast<pid_t>(::syscall(SYS_gettid)), SCHED_FIFO, &fifo);
    const std::vector<std::uint8_t> off{0xAA, 0x50, 0x00, 0x00, 0xAA};
    LineReader line(pty.masterFd());
    Clock::time_point t;
    for (int i = 0; i < rounds; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(12500) * (3 + i % 5));
      const auto sent = Clock::now();
      sendFrame(pty.masterFd(), 'Q', 25);
      if (!line.await(off, t, std::chrono::seconds(5))) break;
      phase.latencyMs.push_back(std::chrono::duration<double, std::milli>(t - sent).count());
    }
  });
  farEnd.join();
  stop = true;
  answer.join();
  ::close(slave);
  return phase;
}

bool report(const char* name, Phase& p, int trips) {
  if (static_cast<int>(p.latencyMs.size()) != trips) {
    std::fprintf(stderr, "%s: only %zu of %d trips measured\n", name, p.latencyMs.size(), trips);
    return false;
  }
  std::sort(p.latencyMs.begin(), p.latencyMs.end());
  std::printf("%-26s %4d trips   median %.3f ms   99th percentile %.3f ms   max %.3f ms   second stops %d\n", name,
              trips, p.latencyMs[static_cast<std::size_t>(trips / 2)],
              p.latencyMs[static_cast<std::size_t>(trips * 99 / 100)], p.latencyMs.back(), p.extraStops);
  // The console's own part: from reading the excursion to the stop written.
  std::vector<double> own;
  for (const Phase::Split& s : p.splits) own.push_back(s.toStopMs);
  std::sort(own.begin(), own.end());
  if (!own.empty())
    std::printf("%-26s   read (or key event) to stop written: median %.3f ms   99th percentile %.3f ms   max %.3f ms\n", "",
                own[own.size() / 2], own[own.size() * 99 / 100], own.back());
  // The slowest trips over the goal, split.
  std::sort(p.splits.begin(), p.splits.end(), [](const auto& a, const auto& b) { return a.totalMs > b.totalMs; });
  for (std::size_t i = 0; i < p.splits.size() && i < 3 && p.splits[i].totalMs > 5; ++i)
    std::printf("%-26s   %.2f ms: line read it after %.2f ms, stop written %.2f ms later (%.2f ms through the "
                "listeners), read back %.2f ms later\n",
                "", p.splits[i].totalMs, p.splits[i].toReadMs, p.splits[i].toStopMs, p.splits[i].listenersMs,
                p.splits[i].toFarEndMs);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("Usage: safety_bench [--phases floor,floorloaded,free,awake,held,flood,modeflood,escape,loaded]\n"
                  "How fast a trip (or Escape) puts the switch-off frame on the line, phase by phase.\n");
      return 0;
    }
    if (a == "--phases" && i + 1 < argc) {
      ++i;
      continue;
    }
    std::fprintf(stderr, "safety_bench: unknown option %s (see --help)\n", argv[i]);
    return 2;
  }
  bench::offscreenUnlessAsked();
  QApplication app(argc, argv);
  bench::ConsoleOnPty rig;
  if (!rig.start()) return 1;
  ui::TForm1& form = *rig.form;
  form.safety().showTrip = [](const QString&) {};  // the box would only be raised again and again
  form.safety().useForThisRun({*safety::parseLimit("battery_current=..20", nullptr)}, 0);
  form.Courbes->trigger();

  const realtime::Outcome& rt = form.lineSide.askRealtime();
  std::printf("safety trip to switch-off frame, %s platform, plots open, recording; line priority: %s%s%s\n",
              qgetenv("QT_QPA_PLATFORM").constData(),
              rt.grant == realtime::Grant::Kernel        ? "real-time (kernel)"
              : rt.grant == realtime::Grant::RealtimeKit ? "real-time (RealtimeKit)"
                                                         : "normal (",
              rt.grant == realtime::Grant::None ? qPrintable(rt.why) : "", rt.grant == realtime::Grant::None ? ")" : "");
  // --phases floor,floorloaded,free,awake,held,flood,modeflood,escape,loaded: some of them only (all by default).
  QStringList phases = {"floor", "floorloaded", "free", "awake", "held", "flood", "modeflood", "escape", "loaded"};
  const QStringList args = QCoreApplication::arguments();
  if (const int at = static_cast<int>(args.indexOf(QStringLiteral("--phases"))); at > 0 && at + 1 < args.size())
    phases = args[at + 1].split(',');
  const auto write = [&](const char* name, const char* text) {
    const QString path = rig.dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
  };
  bool ok = true;
  if (phases.contains("floor")) {
    Phase floor = machineFloor(1000);
    ok &= report("machine floor, no console", floor, 1000);
  }
  if (phases.contains("floorloaded")) {
    // The floor again with a busy process on every core: what a loaded
    // machine itself allows, without the console.
    BusyCores busy;
    Phase floor = machineFloor(1000);
    ok &= report("machine floor, loaded", floor, 1000);
  }
  if (phases.contains("free")) {
    Phase free = measure(app, form, rig.pty, 1000, false);
    ok &= report("window free", free, 1000);
  }
  if (phases.contains("awake")) {
    CoresAwake spinning;
    Phase awake = measure(app, form, rig.pty, 300, false);
    ok &= report("window free, cores awake", awake, 300);
  }
  if (phases.contains("held")) {
    Phase held = measure(app, form, rig.pty, 300, true);
    ok &= report("window held 200/250 ms", held, 300);
  }
  if (phases.contains("flood")) {
    const QString flood = write("flot.js", "link(true);\nmode('voltage');\nfor (var i = 0; ; i++) voltage(i % 2 ? 10 : 20);\n");
    Phase flooded = measure(app, form, rig.pty, 200, false, flood);
    ok &= report("setpoint flood", flooded, 200);
  }
  // A script switching modes as fast as it can: a trip, then Escape, each
  // passing whatever the script queued.
  const QString modes = write("modes.js", "link(true);\nfor (;;) { mode('speed'); mode('voltage'); }\n");
  if (phases.contains("modeflood")) {
    Phase flooded = measure(app, form, rig.pty, 200, false, modes);
    ok &= report("mode flood", flooded, 200);
  }
  if (phases.contains("escape")) {
    Phase pressed = measure(app, form, rig.pty, 200, false, modes, true);
    ok &= report("Escape in a mode flood", pressed, 200);
  }
  if (phases.contains("loaded")) {
    // A busy process on every core, beside a script flooding the console with marks, log lines and checks.
    std::optional<BusyCores> busy(std::in_place);
    const QString chatter = write("bavard.js",
                                  "link(true);\nfor (var i = 0; ; i++) { mark('m' + i); log('ligne ' + i);"
                                  " if (i % 50 == 0) expect('e' + i, i, 0); }\n");
    Phase loaded = measure(app, form, rig.pty, 200, false, chatter);
    busy.reset();
    ok &= report("loaded, chattering run", loaded, 200);
  }
  std::printf("recorded rows %llu\n", static_cast<unsigned long long>(form.recording().recorder().rowsAdded()));
  return ok ? 0 : 1;
}
