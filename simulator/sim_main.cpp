// brenvik-sim: a simulated motor controller on a pseudo-terminal.
//
//   brenvik-sim [--link PATH] [--rate FRAMES_PER_S] [--stream]
//               [--zero-period-every N] [--garbage-every N] [--burst BYTES]
//               [--duration SECONDS] [--help]
//
// Prints the device path to open on its first line of standard output (and
// makes PATH a symlink to it with --link), then serves until killed. Telemetry
// streams while the console has switched the link on (--stream: always).
// Every command frame received is logged, decoded, on standard error.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line_out.h"
#include "replay.h"
#include "usage.h"
#include "tty_holders.h"
#include "motor_model.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

struct Options {
  std::string link;
  double rate = 80.0;
  bool stream = false;
  long zeroEvery = 0;
  long garbageEvery = 0;
  long burst = 0;
  double duration = 0.0;
  std::vector<sim::Fault> faults;
  std::string replay;  // a recording to play back instead of the motor
  double speed = 1.0;
  bool loop = false;
};

const char kUsage[] =
    "usage: brenvik-sim [--link PATH] [--rate FRAMES_PER_S] [--stream]\n"
    "                   [--zero-period-every N] [--garbage-every N] [--burst BYTES]\n"
    "                   [--duration SECONDS] [--fault KIND@S]...\n"
    "                   [--replay RUN.csv [--speed X] [--loop]] [--help]\n";

const char kHelp[] =
    "A simulated motor controller on a pseudo-terminal. Prints the device path to open\n"
    "on its first line, then serves until stopped; telemetry streams while the link is\n"
    "switched on. Every command frame received is logged, decoded, on standard error.\n"
    "\n"
    "  --link PATH              make PATH a symbolic link to the device (only a symbolic\n"
    "                           link already there is replaced; anything else is refused)\n"
    "  --rate N                 telemetry frames a second (default 80)\n"
    "  --stream                 stream without waiting for the link to be switched on\n"
    "  --zero-period-every N    send a zero sector period every N periods\n"
    "  --garbage-every N        send 1 to 4 stray bytes before every Nth frame\n"
    "  --burst BYTES            send that many random bytes when the link is switched on\n"
    "  --duration S             stop after S seconds\n"
    "  --fault KIND@S           S seconds after each link-on: overcurrent (battery current\n"
    "                           climbs to 45 A), undervoltage (voltage falls to 28 V),\n"
    "                           overspeed (the wheel runs away) or silence (stops sending\n"
    "                           without closing); repeatable\n"
    "  --replay RUN.csv         send a recording's received frames at their recorded\n"
    "                           times instead of the motor's (from the link-on, or at\n"
    "                           once with --stream); commands are logged and ignored\n"
    "  --speed X                the replay's speed, 0.1 to 10 (default 1)\n"
    "  --loop                   start the replay again at its end\n"
    "  --help                   show this text\n"
    "  --version                show the version\n";

[[noreturn]] void usage(const std::string& what) { std::exit(cli::usageError("brenvik-sim", what)); }

Options parse(int argc, char** argv) {
  Options o;
  bool speedGiven = false, loopGiven = false, rateGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      const std::string v = argv[++i];
      if (v.empty()) usage(a + " needs a value, not an empty one");
      return v;
    };
    // A number in [lo, hi] (lo excluded when `open`), whole when `whole`.
    auto number = [&](double lo, double hi, bool whole, bool open = false) {
      const std::string v = value();
      char* end = nullptr;
      const double d = std::strtod(v.c_str(), &end);
      const bool inRange = open ? d > lo && d <= hi : d >= lo && d <= hi;
      if (*end != '\0' || !inRange || (whole && d != static_cast<double>(static_cast<long>(d)))) {
        char range[96];
        std::snprintf(range, sizeof range, "%s%s from %g%s to %g", whole ? "a whole number" : "a number",
                      "", lo, open ? " (excluded)" : "", hi);
        usage(a + " takes " + range + ", not '" + v + "'");
      }
      return d;
    };
    if (a == "--version") {
      std::printf("brenvik-sim %s\n", BRENVIK_VERSION);
      std::exit(0);
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      std::fputs(kHelp, stdout);
      std::exit(0);
    }
    if (a == "--link") o.link = value();
    else if (a == "--rate") {
      o.rate = number(1, 100000, false);
      rateGiven = true;
    }
    else if (a == "--stream") o.stream = true;
    else if (a == "--zero-period-every") o.zeroEvery = static_cast<long>(number(1, 1e9, true));
    else if (a == "--garbage-every") o.garbageEvery = static_cast<long>(number(1, 1e9, true));
    else if (a == "--burst") o.burst = static_cast<long>(number(1, 1e7, true));
    else if (a == "--duration") o.duration = number(0, 1e9, false, true);
    else if (a == "--replay") o.replay = value();
    else if (a == "--speed") {
      o.speed = number(0.1, 10, false);
      speedGiven = true;
    } else if (a == "--loop") {
      o.loop = loopGiven = true;
    }
    else if (a == "--fault") {
      const std::string v = value();
      sim::Fault f;
      if (!sim::parseFault(v, f))
        usage("--fault takes overcurrent@S, undervoltage@S, overspeed@S or silence@S, not '" + v + "'");
      o.faults.push_back(f);
    }
    else usage("unknown option '" + a + "'");
  }
  if ((speedGiven || loopGiven) && o.replay.empty()) usage("--speed and --loop go with --replay");
  // A replay plays the recording and nothing else: what shapes the motor's
  // own telemetry does not apply.
  if (!o.replay.empty())
    for (const auto& [given, name] : {std::pair{!o.faults.empty(), "--fault"}, std::pair{rateGiven, "--rate"},
                                      std::pair{o.zeroEvery > 0, "--zero-period-every"},
                                      std::pair{o.garbageEvery > 0, "--garbage-every"}, std::pair{o.burst > 0, "--burst"}})
      if (given) usage(std::string(name) + " does not go with --replay");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  std::vector<sim::ReplayFrame> replay;
  if (!opt.replay.empty()) {
    std::string why;
    replay = sim::readRecording(opt.replay, &why);
    if (!why.empty()) {
      std::fprintf(stderr, "brenvik-sim: %s\n", why.c_str());
      if (replay.empty()) return 1;
      std::fprintf(stderr, "brenvik-sim: replaying the %zu frames before it\n", replay.size());
    }
    if (replay.empty()) {
      std::fprintf(stderr, "brenvik-sim: %s holds no received frame\n", opt.replay.c_str());
      return 1;
    }
  }
  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("brenvik-sim: openpty");
    return 1;
  }
  // Raw line, and the slave kept open here so the master never sees a hang-up
  // while the console has the device closed.
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B38400);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // A stop asked for from the moment the terminal is known ends the loop
  // below, which withdraws the link and says what it read.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  if (!opt.link.empty()) {
    const std::string why = sim::publishLink(opt.link, name);
    if (!why.empty()) {
      std::fprintf(stderr, "brenvik-sim: --link %s\n", why.c_str());
      return 2;
    }
  }
  std::printf("%s\n", name);
  std::fflush(stdout);
  if (replay.empty())
    std::fprintf(stderr, "brenvik-sim: controller on %s%s%s, %.0f frames/s\n", name,
                 opt.link.empty() ? "" : " via ", opt.link.c_str(), opt.rate);
  else
    std::fprintf(stderr, "brenvik-sim: controller on %s%s%s, replaying %s (%zu frames, speed %g)\n", name,
                 opt.link.empty() ? "" : " via ", opt.link.c_str(), opt.replay.c_str(), replay.size(), opt.speed);

  sim::MotorModel motor;
  for (const sim::Fault& f : opt.faults) motor.addFault(f);
  sim::CommandParser parser;
  std::mt19937 rng(12345);
  const auto& schedule = sim::telemetrySchedule();
  std::size_t next = 0;
  long framesSent = 0, periodsSent = 0;
  bool burstDone = false;
  sim::LineOut line(master);
  // The replay: its clock runs from the link-on (or the start with --stream).
  std::size_t replayNext = 0;
  bool replaying = false;
  std::chrono::steady_clock::time_point replayStart;

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto framePeriod = std::chrono::duration<double>(1.0 / opt.rate);
  auto nextFrame = start;
  auto lastStep = start;
  auto lastExclusiveLook = start;

  // Reads and acts on what the console sent, waiting up to `waitMs` for it;
  // false when nothing was there.
  const auto takeCommands = [&](int waitMs) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) return false;
    std::uint8_t buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    for (const auto& frame : parser.feed(buf, static_cast<std::size_t>(n))) {
      std::fprintf(stderr, "brenvik-sim: rx %s\n", motor.onCommand(frame).c_str());
      if (!motor.linkOn()) burstDone = false;
    }
    return true;
  };

  while (!g_stop) {
    const auto now = clock::now();
    if (opt.duration > 0 && now - start >= std::chrono::duration<double>(opt.duration)) break;
    // A long wait (a gap in a replay) still looks at --duration and the signals.
    const int waitMs = static_cast<int>(std::clamp<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count(), 0, 100));
    // While a frame waits for a stalled line, look again every 5 ms.
    takeCommands(line.waiting() ? std::min(waitMs, 5) : waitMs);
    line.flush();
    const auto t = clock::now();
    // A console killed while it had the terminal leaves exclusive mode set on
    // it, which would refuse every console after it: cleared once nobody
    // holds the terminal any more.
    if (t - lastExclusiveLook >= std::chrono::milliseconds(500)) {
      lastExclusiveLook = t;
      if (tty::staleExclusive(slave, true)) std::fprintf(stderr, "brenvik-sim: exclusive mode left by a console that is gone, cleared\n");
    }
    motor.step(std::chrono::duration<double>(t - lastStep).count());
    lastStep = t;
    for (sim::Fault::Kind k : motor.takeStartedFaults())
      std::fprintf(stderr, "brenvik-sim: fault: %s\n", sim::faultName(k));
    if (t < nextFrame) continue;
    nextFrame += std::chrono::duration_cast<clock::duration>(framePeriod);
    if (nextFrame < t) nextFrame = t;  // fell behind: no catching up
    if (!replay.empty()) {
      const bool on = opt.stream || motor.linkOn();
      if (on && !replaying) {
        replaying = true;
        replayNext = 0;
        replayStart = t;
      }
      if (!on) replaying = false;
      if (!replaying) {
        nextFrame = t + std::chrono::milliseconds(10);
        continue;
      }
      const double at = std::chrono::duration<double>(t - replayStart).count() * opt.speed + replay.front().timeS;
      while (replayNext < replay.size() && replay[replayNext].timeS <= at) {
        const sim::ReplayFrame& r = replay[replayNext++];
        const auto frame = wire::encodeFrame(r.letter, static_cast<std::int32_t>(r.raw));
        if (line.offer(std::vector<std::uint8_t>(frame.begin(), frame.end()))) ++framesSent;
      }
      if (replayNext == replay.size() && opt.loop) {
        replayNext = 0;
        replayStart = t;
      }
      // Awake again for the next frame's time, not before.
      nextFrame = replayNext < replay.size()
                      ? replayStart + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                                          (replay[replayNext].timeS - replay.front().timeS) / opt.speed))
                      : t + std::chrono::milliseconds(100);
      continue;
    }
    if (!(opt.stream || motor.linkOn()) || motor.silent()) continue;

    std::vector<std::uint8_t> out;
    if (opt.burst > 0 && !burstDone) {
      burstDone = true;
      for (long i = 0; i < opt.burst; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    if (opt.garbageEvery > 0 && framesSent % opt.garbageEvery == opt.garbageEvery - 1) {
      const int k = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < k; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    const std::uint8_t letter = schedule[next];
    next = (next + 1) % schedule.size();
    std::uint16_t word = motor.telemetryWord(letter);
    if (letter == wire::SectorPeriod && opt.zeroEvery > 0 && ++periodsSent % opt.zeroEvery == 0)
      word = 0;
    const auto frame = wire::encodeFrame(letter, static_cast<std::int32_t>(word));
    out.insert(out.end(), frame.begin(), frame.end());
    if (line.offer(out)) ++framesSent;
  }
  // What the console sent before the stop is still read and said: a
  // switch-off written an instant before the end is not lost from the log.
  for (int i = 0; i < 64 && takeCommands(0); ++i) {
  }
  std::fprintf(stderr, "brenvik-sim: frames sent %ld, %ld dropped whole while the line was stalled\n", framesSent,
               line.dropped());
  if (!opt.link.empty()) sim::withdrawLink(opt.link, name);
  ::close(slave);
  ::close(master);
  return 0;
}
